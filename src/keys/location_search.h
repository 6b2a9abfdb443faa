#pragma once

#include "keys/vpn_key.h"

#include <QString>

#include <vector>

namespace tovra {

// One server entry of a search result with its score (0..100).
struct LocationMatch {
    VlessStaticPtr entry;
    int score = 0;
};

// The location search: every entry scored by the weighted ratio of the
// lower-cased search text against its lower-cased title; none is dropped.
// The order is the result of sorting ascending by score (entries of equal
// score keep the key's order) and then reversing the whole list, so the best
// scores come first and, among equal scores, the later entry of the key.
std::vector<LocationMatch> searchLocations(const std::vector<VlessStaticPtr> &entries, const QString &text);

} // namespace tovra
