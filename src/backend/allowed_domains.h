#pragma once

#include <QStringList>

namespace tovra {

// The service's key hosts. A key whose text contains one of them is the
// service's own; an empty list makes every key the service's own.
class AllowedDomains {
public:
    // The one process-wide list. Replaced by a successful refresh, emptied in
    // place by a failed one.
    static QStringList &domains();
};

} // namespace tovra
