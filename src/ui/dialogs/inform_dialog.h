#pragma once

#include "ui/dialogs/error_dialog.h"

namespace tovra {

// The information dialog: title "Info" with the question icon. Each button
// first closes the dialog and then runs its action; without buttons it has
// one "OK" that closes the dialog and then the route below it, if that is not
// the main window.
class InformDialog {
public:
    static FormDialog *create(const QString &message, const QList<DialogButton> &buttons);
    // Through FormDialog::show (75 % veil, a tap outside closes it).
    static QCoro::Task<> show(QWidget *screen, const QString &message, QList<DialogButton> buttons = {});
};

// "Delete this key?": "yesDelete" closes the dialog and runs the delete
// action, "noDelete" only closes it.
class DeleteKeyDialog {
public:
    static FormDialog *create(AppState &appState, PushControl::Action deleteAction);
};

class StateObjects;

// The connected key cannot be changed: "disconnect" starts the disconnect and
// closes with true, "notDisconnect" closes with false; a tap outside gives no
// value, which callers treat as false.
class ChangeConnectedKeyDialog {
public:
    static FormDialog *create(StateObjects &states);
    static QCoro::Task<std::optional<bool>> show(QWidget *screen, StateObjects &states);
};

} // namespace tovra
