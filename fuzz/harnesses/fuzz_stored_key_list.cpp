// The stored key list ("vpn-keys-new"), read through the entry point the key
// store uses. Any text gives a list or none; the result is what the JSON
// library and VpnKeyNew::fromJson give element by element; and a list read
// is written and read back unchanged.
#include "fuzz_support.h"

#include "keys/stored_keys_writer.h"
#include "keys/vpn_key.h"
#include <nlohmann/json.hpp>

namespace {

using namespace tovra;

bool sameKey(const VpnKeyNew &a, const VpnKeyNew &b)
{
    if (a.id != b.id || a.title != b.title || a.subscriptionLink != b.subscriptionLink ||
        a.vlessStatics.size() != b.vlessStatics.size())
        return false;
    for (size_t i = 0; i < a.vlessStatics.size(); ++i)
        if (!(*a.vlessStatics[i] == *b.vlessStatics[i]))
            return false;
    return true;
}

bool sameList(const std::vector<VpnKeyPtr> &a, const std::vector<VpnKeyPtr> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameKey(*a[i], *b[i]))
            return false;
    return true;
}

} // namespace

namespace {
// How deep arrays and objects nest, strings skipped.
int nestingOf(const QByteArray &text)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    const QByteArray text = fuzz::bytes(data, size);
    const std::optional<std::vector<VpnKeyPtr>> keys = readStoredKeyList(text);

    // The same text through the library's tree. The store's reader also
    // refuses what the library lets through: a NUL byte (the library stops
    // reading there) and nesting deeper than the store's bound.
    const OrderedJson tree = OrderedJson::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    const bool readable = tree.is_array() && !text.contains('\0') && nestingOf(text) <= kMaxStoredNesting;
    FUZZ_CHECK(keys.has_value() == readable);
    if (!keys)
        return 0;
    std::vector<VpnKeyPtr> expected;
    for (const OrderedJson &element : tree)
        if (VpnKeyPtr k = VpnKeyNew::fromJson(element))
            expected.push_back(std::move(k));
    FUZZ_CHECK(sameList(*keys, expected));

    // Saved and loaded again: nothing changes.
    const QByteArray saved = storedKeyListUtf8(*keys);
    const std::optional<std::vector<VpnKeyPtr>> reread = readStoredKeyList(saved);
    FUZZ_CHECK(reread);
    FUZZ_CHECK(sameList(*keys, *reread));
    return 0;
}
