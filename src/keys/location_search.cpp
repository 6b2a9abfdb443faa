#include "keys/location_search.h"

#include "core/fuzzy_ratio.h"

#include <algorithm>

namespace tovra {

std::vector<LocationMatch> searchLocations(const std::vector<VlessStaticPtr> &entries, const QString &text)
{
    const WeightedRatioQuery query(text.toLower());
    std::vector<LocationMatch> matches;
    matches.reserve(entries.size());
    for (const VlessStaticPtr &entry : entries)
        matches.push_back({entry, entry ? query.score(entry->title.toLower()) : 0});
    std::stable_sort(matches.begin(), matches.end(),
                     [](const LocationMatch &a, const LocationMatch &b) { return a.score < b.score; });
    std::reverse(matches.begin(), matches.end());
    return matches;
}

} // namespace tovra
