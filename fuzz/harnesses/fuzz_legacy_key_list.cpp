// The legacy stored keys ("Vpn-keys"), read once for migration: any text
// gives a list or none (none past the nesting bound); every element is
// either a record or counted as refused; a record's key text goes through
// import's recognition as the migration does (subscription links aside,
// which need the network).
#include "fuzz_support.h"

#include "keys/key_import.h"
#include "keys/vpn_keys_provider.h"
#include <nlohmann/json.hpp>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    // The store holds only valid UTF-8: other bytes become U+FFFD first.
    const QByteArray text = QString::fromUtf8(fuzz::bytes(data, size)).toUtf8();
    const std::optional<VpnKeysProvider::LegacyList> list = VpnKeysProvider::readLegacyKeyList(text);
    // A list nested past the bound is refused whole.
    int nesting = 0;
    const auto countNesting = [&nesting](int depth, nlohmann::json::parse_event_t event, OrderedJson &) {
        if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start)
            nesting = std::max(nesting, depth + 1);
        return true;
    };
    const OrderedJson tree = OrderedJson::parse(text.toStdString(), countNesting, false);
    FUZZ_CHECK(list.has_value() == (tree.is_array() && nesting <= kMaxStoredNesting));
    if (!list)
        return 0;
    FUZZ_CHECK(list->keys.size() + size_t(list->refused) == tree.size());
    for (const VpnKey &old : list->keys) {
        if (!old.access.startsWith(QLatin1String("https://")))
            keyFromContent(old.access, std::nullopt);
        if (old.base64 && !old.base64->startsWith(QLatin1String("https://")))
            keyFromContent(*old.base64, std::nullopt);
    }
    return 0;
}
