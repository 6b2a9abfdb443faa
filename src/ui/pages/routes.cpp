#include "routes.h"

#include "ui/dialogs/change_location_dialog.h"
#include "ui/dialogs/new_version_dialog.h"
#include "ui/dialogs/sni_settings.h"
#include "ui/navigator.h"
#include "ui/pages/key_page.h"
#include "ui/pages/qr_adding_key_screen.h"
#include "ui/pages/settings_screen.h"

namespace tovra {

void pushSettingsScreen(QWidget *from, StateObjects &states)
{
    if (Navigator *nav = Navigator::of(from))
        nav->push(new SettingsScreen(states));
}

void pushKeyPage(QWidget *from, StateObjects &states, VpnKeyPtr key)
{
    if (Navigator *nav = Navigator::of(from))
        nav->push(new KeyPageNew(states, std::move(key)));
}

void showLocationPicker(QWidget *from, StateObjects &states) { ChangeLocationDialog::show(from, states); }

void showSniSettingsInfo(QWidget *from, StateObjects &states) { SniSettingsInfoDialog::show(from, states); }

void pushQrScreen(QWidget *from, StateObjects &states)
{
    if (Navigator *nav = Navigator::of(from))
        nav->push(new QrAddingKeyScreen(states));
}

void showNewVersionDialog(QWidget *from, StateObjects &states, const QString &url)
{
    NewVersionDialog::show(from, states, url);
}

} // namespace tovra
