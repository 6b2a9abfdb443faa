#include "sni_settings.h"

#include "ui/accessibility.h"
#include "state/app_state.h"
#include "state/state_objects.h"
#include "ui/controls/dialog_content.h"
#include "ui/controls/form_header.h"
#include "ui/controls/icon_buttons.h"
#include "ui/dialogs/form_dialog.h"

namespace tovra {

FormDialog *SniSettingsInfoDialog::create(AppState &appState)
{
    FormDialog::Header h;
    h.title = appState.text(QStringLiteral("masking(sni)"));
    h.closable = true;
    h.centredTitle = true;
    auto *dialog =
        new FormDialog(h, new DialogContent(appState.text(QStringLiteral("trafficMaskingDescr")), nullptr, {}));
    dialog->setObjectName(QStringLiteral("sniSettingsInfoDialog"));
    speakAs(dialog->header()->closeButton(), appState, QStringLiteral("close"));
    return dialog;
}

QCoro::Task<> SniSettingsInfoDialog::show(QWidget *screen, StateObjects &states)
{
    co_await FormDialog::show<bool>(screen, create(states.appState()), 40);
}

} // namespace tovra
