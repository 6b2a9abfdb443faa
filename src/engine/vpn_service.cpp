#include "vpn_service.h"

#include "core/preferences.h"

namespace tovra {

Status VpnService::saveLastTag(const QString &tag)
{
    return Preferences::writeLastTag(tag);
}

} // namespace tovra
