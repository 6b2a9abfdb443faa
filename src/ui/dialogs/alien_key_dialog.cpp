#include "alien_key_dialog.h"

#include "state/app_state.h"
#include "state/state_objects.h"
#include "backend/links_provider.h"
#include "ui/controls/dialog_content.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/navigator.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace tovra {

namespace {
void closeWith(const QPointer<QWidget> &dialog, bool result)
{
    if (dialog)
        if (Navigator *nav = Navigator::of(dialog))
            nav->maybePop(result);
}
} // namespace

FormDialog *AlienKeyDialog::create(StateObjects &states, bool isBase64)
{
    AppState &appState = states.appState();
    states.links(); // made with the first screen that opens its links
    auto self = std::make_shared<QPointer<QWidget>>();
    StateObjects *registry = &states;
    const QList<FormDialogButton> buttons{
        {appState.text(QStringLiteral("buyKey")),
         [self, registry] {
             // Read at the press: the newest link.
             QDesktopServices::openUrl(QUrl(registry->links().buyLink()));
             closeWith(*self, false);
         }},
        {appState.text(isBase64 ? QStringLiteral("continue") : QStringLiteral("riskDataButton")),
         [self] { closeWith(*self, true); }},
    };
    auto *content = new DialogContent(
        appState.text(isBase64 ? QStringLiteral("base64KeyDescr") : QStringLiteral("alienKeyDescr")), nullptr, buttons);
    FormDialog::Header h;
    h.title = appState.text(QStringLiteral("warning"));
    h.iconPath = QStringLiteral("assets/alert.webp");
    h.centredTitle = true;
    auto *dialog = new FormDialog(h, content);
    dialog->setObjectName(isBase64 ? QStringLiteral("alienKeyDialogBase64") : QStringLiteral("alienKeyDialog"));
    *self = dialog;
    return dialog;
}

QCoro::Task<std::optional<bool>> AlienKeyDialog::show(QWidget *screen, StateObjects &states, bool isBase64)
{
    co_return co_await FormDialog::show<bool>(screen, create(states, isBase64));
}

} // namespace tovra
