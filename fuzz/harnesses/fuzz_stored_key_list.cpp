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
    const std::optional<StoredKeyList> list = readStoredKeys(text);

    // The same text through the library's tree: a list the library reads
    // whole (within the store's bound) gives the same keys. The store's
    // reader also reads lists the library refuses, leaving out the keys
    // that cannot be read.
    const OrderedJson tree = OrderedJson::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    const bool readable = tree.is_array() && !text.contains('\0') && nestingOf(text) <= kMaxStoredNesting;
    FUZZ_CHECK(list.has_value() || !readable);
    if (!list)
        return 0;
    std::vector<VpnKeyPtr> keys = list->keys;
    for (const VpnKeyPtr &k : keys)
        (void)k->vlessStatics.size();
    if (readable) {
        std::vector<VpnKeyPtr> expected;
        for (const OrderedJson &element : tree)
            if (VpnKeyPtr k = VpnKeyNew::fromJson(element))
                expected.push_back(std::move(k));
        FUZZ_CHECK(sameList(keys, expected));
    }

    // Saved and loaded again: nothing changes, the unreadable elements included.
    const QByteArray saved = storedKeyListText(keys, list->unreadable);
    const std::optional<StoredKeyList> reread = readStoredKeys(saved);
    FUZZ_CHECK(reread);
    std::vector<VpnKeyPtr> rereadKeys = reread->keys;
    FUZZ_CHECK(sameList(keys, rereadKeys));
    FUZZ_CHECK(reread->unreadable.size() == list->unreadable.size());
    for (std::size_t i = 0; i < reread->unreadable.size(); ++i)
        FUZZ_CHECK(reread->unreadable[i].view() == list->unreadable[i].view());
    return 0;
}
