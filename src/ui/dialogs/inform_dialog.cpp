#include "inform_dialog.h"

#include "state/app_state.h"
#include "state/state_objects.h"
#include "engine/connection_provider.h"
#include "ui/controls/dialog_content.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/navigator.h"

#include <QPointer>

namespace tovra {

namespace {

// Closes the route that shows `dialog` (the top-most one) with `result`.
void closeDialog(const QPointer<QWidget> &dialog, const QVariant &result = QVariant())
{
    if (dialog)
        if (Navigator *nav = Navigator::of(dialog))
            nav->maybePop(result);
}

// A framed dialog whose buttons get its own pointer.
template <typename MakeButtons>
FormDialog *framed(const FormDialog::Header &header, const std::optional<QString> &message, MakeButtons makeButtons)
{
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto *dialog = new FormDialog(header, new DialogContent(message, nullptr, makeButtons(holder)));
    *holder = dialog;
    return dialog;
}

} // namespace

FormDialog *InformDialog::create(const QString &message, const QList<DialogButton> &buttons)
{
    FormDialog::Header h;
    h.title = QStringLiteral("Info");
    h.iconPath = QStringLiteral("assets/question.png");
    h.centredTitle = true;
    auto *dialog = framed(h, message, [&buttons](const std::shared_ptr<QPointer<QWidget>> &self) {
        QList<FormDialogButton> out;
        for (const DialogButton &b : buttons)
            out << FormDialogButton{b.label, [self, action = b.action] {
                                        closeDialog(*self);
                                        if (action)
                                            action();
                                    }};
        return out;
    });
    dialog->setObjectName(QStringLiteral("informDialog"));
    return dialog;
}

QCoro::Task<> InformDialog::show(QWidget *screen, const QString &message, QList<DialogButton> buttons)
{
    if (buttons.isEmpty()) {
        QPointer<Navigator> nav(Navigator::of(screen));
        buttons << DialogButton{QStringLiteral("OK"), [nav] {
                                    if (nav)
                                        nav->maybePop();
                                }};
    }
    co_await FormDialog::show<bool>(screen, create(message, buttons), 40);
}

FormDialog *DeleteKeyDialog::create(AppState &appState, PushControl::Action deleteAction)
{
    FormDialog::Header h;
    h.title = appState.text(QStringLiteral("deleteKey?"));
    h.centredTitle = true;
    auto *dialog =
        framed(h, appState.text(QStringLiteral("notBeUndone")), [&](const std::shared_ptr<QPointer<QWidget>> &self) {
            return QList<FormDialogButton>{
                {appState.text(QStringLiteral("yesDelete")),
                 [self, deleteAction] {
                     closeDialog(*self);
                     if (deleteAction)
                         deleteAction();
                 }},
                {appState.text(QStringLiteral("noDelete")), [self] { closeDialog(*self); }},
            };
        });
    dialog->setObjectName(QStringLiteral("deleteKeyDialog"));
    return dialog;
}

FormDialog *ChangeConnectedKeyDialog::create(StateObjects &states)
{
    AppState &appState = states.appState();
    FormDialog::Header h;
    h.title = appState.text(QStringLiteral("warning"));
    h.iconPath = QStringLiteral("assets/alert.webp");
    h.centredTitle = true;
    QPointer<ConnectionProvider> connection(&states.connection());
    auto *dialog = framed(h, appState.text(QStringLiteral("changeConnectedKeyDescr")),
                          [&](const std::shared_ptr<QPointer<QWidget>> &self) {
                              return QList<FormDialogButton>{
                                  {appState.text(QStringLiteral("disconnect")),
                                   [self, connection] {
                                       // Started, not awaited.
                                       if (connection)
                                           connection->disconnect();
                                       closeDialog(*self, true);
                                   }},
                                  {appState.text(QStringLiteral("notDisconnect")),
                                   [self] { closeDialog(*self, false); }},
                              };
                          });
    dialog->setObjectName(QStringLiteral("changeConnectedKeyDialog"));
    return dialog;
}

QCoro::Task<std::optional<bool>> ChangeConnectedKeyDialog::show(QWidget *screen, StateObjects &states)
{
    co_return co_await FormDialog::show<bool>(screen, create(states));
}

} // namespace tovra
