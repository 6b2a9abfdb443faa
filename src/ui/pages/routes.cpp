#include "routes.h"

#include "core/debug.h"
#include "ui/dialogs/new_version_dialog.h"
#include "ui/navigator.h"
#include "ui/pages/qr_adding_key_screen.h"
#include "ui/pages/settings_screen.h"

namespace tovra {

// Screens that are not part of this build yet say so on the debug output.

void pushSettingsScreen(QWidget *from, StateObjects &states)
{
    if (Navigator *nav = Navigator::of(from))
        nav->push(new SettingsScreen(states));
}

void pushKeyPage(QWidget *, StateObjects &, VpnKeyPtr) { TDEBUG() << "Key page: not available in this build"; }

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
