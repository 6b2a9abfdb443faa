#pragma once

#include <QString>

namespace tovra {

// How a connection carries traffic: the system proxy or a TUN adapter.
enum class ConnectMode { proxy, vpn };
// Order of the server list in the location picker.
enum class VlessSortType { byAlphabet, byPing };

inline QString connectModeName(ConnectMode m)
{
    return m == ConnectMode::proxy ? QStringLiteral("proxy") : QStringLiteral("vpn");
}
// Anything but "proxy" reads as vpn.
inline ConnectMode connectModeFromName(const QString &s)
{
    return s == QLatin1String("proxy") ? ConnectMode::proxy : ConnectMode::vpn;
}

inline QString vlessSortTypeName(VlessSortType t)
{
    return t == VlessSortType::byAlphabet ? QStringLiteral("byAlphabet") : QStringLiteral("byPing");
}
// Anything but "byAlphabet" reads as byPing.
inline VlessSortType vlessSortTypeFromName(const QString &s)
{
    return s == QLatin1String("byAlphabet") ? VlessSortType::byAlphabet : VlessSortType::byPing;
}

} // namespace tovra
