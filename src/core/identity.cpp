/*
 * Fills Qt's global application names, so it must run before code that asks Qt for per-application
 * paths.
 */
#include "identity.h"

#include <QCoreApplication>

namespace tovra {

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("tovra"));
    QCoreApplication::setApplicationName(QStringLiteral("tovravpn"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
}

} // namespace tovra
