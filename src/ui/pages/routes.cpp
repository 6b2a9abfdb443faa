#include "routes.h"

#include "core/debug.h"

namespace tovra {

// Screens that are not part of this build yet say so on the debug output.

void pushSettingsScreen(QWidget *, StateObjects &) { TDEBUG() << "Settings screen: not available in this build"; }

void pushKeyPage(QWidget *, StateObjects &, VpnKeyPtr) { TDEBUG() << "Key page: not available in this build"; }

void pushQrScreen(QWidget *, StateObjects &) { TDEBUG() << "QR screen: not available in this build"; }

void showNewVersionDialog(QWidget *, StateObjects &, const QString &)
{
    TDEBUG() << "Update dialog: not available in this build";
}

} // namespace tovra
