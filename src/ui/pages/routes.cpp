#include "routes.h"

#include "core/debug.h"
#include "ui/dialogs/new_version_dialog.h"

namespace tovra {

// Screens that are not part of this build yet say so on the debug output.

void pushSettingsScreen(QWidget *, StateObjects &) { TDEBUG() << "Settings screen: not available in this build"; }

void pushKeyPage(QWidget *, StateObjects &, VpnKeyPtr) { TDEBUG() << "Key page: not available in this build"; }

void pushQrScreen(QWidget *, StateObjects &) { TDEBUG() << "QR screen: not available in this build"; }

void showNewVersionDialog(QWidget *from, StateObjects &states, const QString &url)
{
    NewVersionDialog::show(from, states, url);
}

} // namespace tovra
