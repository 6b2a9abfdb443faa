#pragma once

#include "core/enums.h"
#include "keys/vpn_key.h"

namespace tovra {

// Puts a key's servers in the order the screens list them: by title, or by
// latency (measured ones first, smallest first, then those not measured
// yet, then those that failed). Equal ones keep their order.
void sortLocations(VlessStatics &entries, VlessSortType type);

} // namespace tovra
