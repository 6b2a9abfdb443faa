#include "location_order.h"

#include <algorithm>

namespace tovra {

void sortLocations(VlessStatics &entries, VlessSortType type)
{
    if (type == VlessSortType::byAlphabet) {
        // Plain UTF-16 code-unit order: every upper-case Latin letter before every lower-case one.
        std::stable_sort(entries.begin(), entries.end(), [](const VlessStaticPtr &a, const VlessStaticPtr &b) {
            const QStringView x(a->title), y(b->title);
            return std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(), y.utf16() + y.size());
        });
    } else {
        constexpr int kPingFailed = VlessStaticNew::kPingFailed;
        const auto rank = [](const VlessStaticPtr &e) { return !e->ping ? 1 : (*e->ping == kPingFailed ? 2 : 0); };
        std::stable_sort(entries.begin(), entries.end(), [&rank](const VlessStaticPtr &a, const VlessStaticPtr &b) {
            const int ra = rank(a), rb = rank(b);
            if (ra != rb)
                return ra < rb;
            return ra == 0 && *a->ping < *b->ping;
        });
    }
}

} // namespace tovra
