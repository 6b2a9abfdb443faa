// Key import's recognition of a text (links, or base64 of links): any text
// gives a key or none; a key's base64 form imports again to the same links.
#include "fuzz_support.h"

#include "keys/key_import.h"
#include "keys/vpn_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));

    // The allowed-domain test on the same text, with and without a list.
    const QStringList domains{QStringLiteral("sub.example"), QStringLiteral("key.example")};
    const bool own = VpnKeyNew::isTovraKey(text, domains);
    FUZZ_CHECK(own == (text.contains(QLatin1String("sub.example")) || text.contains(QLatin1String("key.example"))));
    FUZZ_CHECK(VpnKeyNew::isTovraKey(text, QStringList()));

    const VpnKeyPtr key = keyFromContent(text, std::nullopt);
    if (!key)
        return 0;
    FUZZ_CHECK(!key->vlessStatics.empty());
    FUZZ_CHECK(!key->subscriptionLink);
    QStringList links;
    for (const VlessStaticPtr &e : key->vlessStatics) {
        FUZZ_CHECK(e);
        FUZZ_CHECK(e->staticLink.startsWith(QLatin1String("vless://")));
        FUZZ_CHECK(!e->staticLink.contains(QLatin1Char('\n')) && !e->staticLink.contains(QLatin1Char('\r')));
        links << e->staticLink;
    }

    const QString base64 = VpnKeyNew::collectVlessStaticsToBase64(*key);
    const VpnKeyPtr again = keyFromContent(base64, std::nullopt);
    FUZZ_CHECK(again);
    QStringList againLinks;
    for (const VlessStaticPtr &e : again->vlessStatics)
        againLinks << e->staticLink;
    FUZZ_CHECK(againLinks == links);
    return 0;
}
