/*
 * Ranks entries by how well their titles match the search text, ignoring case, with one query
 * object and one title buffer serving the whole list.
 */
#include "keys/location_search.h"

#include "core/fuzzy_ratio.h"

#include <algorithm>

namespace tovra {

namespace {

// The lower-cased text's code points into `out` (ASCII titles without a
// temporary string).
void lowerCodePoints(const QString &text, std::u32string &out)
{
    out.clear();
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        // A single non-ASCII unit discards the partial result and redoes the whole text, since the
        // arithmetic below lowers only A to Z.
        if (c >= 128) {
            out = fuzzy::codePoints(text.toLower());
            return;
        }
        out.push_back(c >= u'A' && c <= u'Z' ? char32_t(c + (u'a' - u'A')) : char32_t(c));
    }
}

} // namespace

std::vector<LocationMatch> searchLocations(const std::vector<VlessStaticPtr> &entries, const QString &text)
{
    const WeightedRatioQuery query(text.toLower());
    std::vector<LocationMatch> matches;
    matches.reserve(entries.size());
    std::u32string title;
    for (const VlessStaticPtr &entry : entries) {
        // A null entry keeps score 0 and stays in the result.
        int score = 0;
        if (entry) {
            lowerCodePoints(entry->title, title);
            score = query.score(title);
        }
        matches.push_back({entry, score});
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const LocationMatch &a, const LocationMatch &b) { return a.score < b.score; });
    // Scores A 50, B 80, C 50 sort to A, C, B and reverse to B, C, A; a stable descending sort
    // would give B, A, C.
    std::reverse(matches.begin(), matches.end());
    return matches;
}

} // namespace tovra
