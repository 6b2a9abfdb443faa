#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

namespace tovra {

class AppState;
class FormDialog;
class StateObjects;

// What traffic masking does: a framed dialog with the centred title
// "masking(sni)", its close button, the explanation and no buttons, kept 40
// pixels from the window's top and bottom. The close button or a tap on the
// veil closes it.
class SniSettingsInfoDialog {
public:
    static FormDialog *create(AppState &appState);
    // Opens it over `screen`'s window (75 % veil) and completes when it closes.
    static QCoro::Task<> show(QWidget *screen, StateObjects &states);
};

} // namespace tovra
