#include "error_dialog.h"

#include "state/app_state.h"
#include "ui/controls/dialog_content.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/navigator.h"

#include <QPointer>

#include <memory>

namespace tovra {

namespace {
// Runs `action` after closing the top-most route (the dialog itself) when
// asked to; the navigator is found before anything closes.
PushControl::Action closingFirst(std::shared_ptr<QPointer<FormDialog>> dialog, bool closeFirst,
                                 PushControl::Action action)
{
    return [dialog, closeFirst, action] {
        if (closeFirst && *dialog)
            if (Navigator *nav = Navigator::of(*dialog))
                nav->maybePop();
        if (action)
            action();
    };
}
} // namespace

FormDialog *ErrorDialog::create(AppState &appState, const QString &message, bool warning, bool closeBeforeAction,
                                const QList<DialogButton> &buttons)
{
    // The dialog's own pointer, shared by its buttons' actions.
    auto self = std::make_shared<QPointer<FormDialog>>();
    QList<FormDialogButton> formButtons;
    for (const DialogButton &b : buttons)
        formButtons << FormDialogButton{b.label, closingFirst(self, closeBeforeAction, b.action)};
    auto *content = new DialogContent(message, nullptr, formButtons);
    FormDialog::Header h;
    h.title = appState.text(warning ? QStringLiteral("warning") : QStringLiteral("error"));
    h.iconPath = warning ? QStringLiteral("assets/alert.webp") : QStringLiteral("assets/error.webp");
    h.centredTitle = true;
    auto *dialog = new FormDialog(h, content);
    dialog->setObjectName(warning ? QStringLiteral("warningDialog") : QStringLiteral("errorDialog"));
    *self = dialog;
    return dialog;
}

QCoro::Task<> showErrorDialog(QWidget *screen, AppState &appState, const QString &message)
{
    Navigator *nav = Navigator::of(screen);
    if (!nav)
        co_return;
    QPointer<Navigator> navigator(nav);
    const PushControl::Action closeTop = [navigator] {
        if (navigator)
            navigator->maybePop();
    };
    FormDialog *dialog =
        ErrorDialog::create(appState, message, false, true, {DialogButton{QStringLiteral("OK"), closeTop}});
    Navigator::DialogOptions o;
    o.veilOpacity = 0.8;
    o.dismissible = false;
    o.margins = QMargins(Navigator::kDialogSideMargin, 40, Navigator::kDialogSideMargin, 40);
    co_await nav->showDialog<bool>(dialog, o);
}

} // namespace tovra
