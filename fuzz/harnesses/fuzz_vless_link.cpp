// The VLESS link parser: any text gives an entry or none, never a crash; an
// entry keeps its link whole, follows the security rules, and survives its
// stored form unchanged.
#include "fuzz_support.h"

#include "keys/vpn_key.h"
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    const QString link = QString::fromUtf8(fuzz::bytes(data, size));
    const VlessStaticPtr entry = VlessStaticNew::fromStaticLink(link);
    if (!entry)
        return 0;
    FUZZ_CHECK(entry->staticLink == link);
    FUZZ_CHECK(entry->security == QLatin1String("tls") || entry->security == QLatin1String("reality"));
    FUZZ_CHECK(!entry->fingerprint.isEmpty());
    if (entry->security == QLatin1String("reality")) {
        FUZZ_CHECK(!entry->sni.isEmpty());
        FUZZ_CHECK(entry->publicKey && entry->shortId);
    } else {
        // TLS falls back to "host" and then to the link's host, which a
        // link may leave empty.
        FUZZ_CHECK(!entry->sni.isEmpty() || entry->address.isEmpty());
        FUZZ_CHECK(!entry->publicKey && !entry->shortId);
    }
    if (entry->alpn)
        FUZZ_CHECK(!entry->alpn->isEmpty());
    for (const QString &tag : entry->tags)
        FUZZ_CHECK(!tag.isEmpty() && tag.trimmed() == tag);
    FUZZ_CHECK(!entry->ping);

    // What the key store writes, it reads back as the same entry.
    const OrderedJson stored = entry->toJson();
    const VlessStaticPtr back = VlessStaticNew::fromJson(OrderedJson::parse(stored.dump()));
    FUZZ_CHECK(back);
    FUZZ_CHECK(*back == *entry);
    return 0;
}
