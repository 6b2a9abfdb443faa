#include "routes.h"

#include "core/debug.h"
#include "ui/dialogs/change_location_dialog.h"
#include "ui/dialogs/new_version_dialog.h"
#include "ui/navigator.h"
#include "ui/pages/key_page.h"
#include "ui/pages/qr_adding_key_screen.h"

namespace tovra {

// Screens that are not part of this build yet say so on the debug output.

void pushSettingsScreen(QWidget *, StateObjects &) { TDEBUG() << "Settings screen: not available in this build"; }

void pushKeyPage(QWidget *from, StateObjects &states, VpnKeyPtr key)
{
    if (Navigator *nav = Navigator::of(from))
        nav->push(new KeyPageNew(states, std::move(key)));
}

void showLocationPicker(QWidget *from, StateObjects &states) { ChangeLocationDialog::show(from, states); }

void showSniSettingsInfo(QWidget *, StateObjects &)
{
    TDEBUG() << "Traffic masking notice: not available in this build";
}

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
