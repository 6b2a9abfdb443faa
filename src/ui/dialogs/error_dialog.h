#pragma once

#include "ui/controls/push_control.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace tovra {

class AppState;
class FormDialog;

// A button of the error and information dialogs.
struct DialogButton {
    QString label;
    PushControl::Action action;
};

// The error dialog ("error" with the error icon) or, with the warning flag,
// the warning form ("warning" with the alert icon). Each button first closes
// the dialog (when closeBeforeAction is set) and then runs its action.
class ErrorDialog {
public:
    static FormDialog *create(AppState &appState, const QString &message, bool warning, bool closeBeforeAction,
                              const QList<DialogButton> &buttons);
};

// Shows `message` in the error dialog over `screen`'s window: focus taken, a
// black veil at 80 % that a tap does not close, one button "OK" that closes
// the dialog and then the route below it, if that is not the main window.
QCoro::Task<> showErrorDialog(QWidget *screen, AppState &appState, const QString &message);

} // namespace tovra
