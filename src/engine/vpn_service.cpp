#include "vpn_service.h"

#include "core/preferences.h"

namespace tovra {

Status VpnService::saveLastTag(Preferences &preferences, const QString &tag)
{
    return preferences.writeLastTag(tag);
}

} // namespace tovra
