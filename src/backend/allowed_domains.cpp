#include "allowed_domains.h"

namespace tovra {

QStringList &AllowedDomains::domains()
{
    static QStringList list;
    return list;
}

} // namespace tovra
