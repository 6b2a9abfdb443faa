// The preference file ("shared_preferences.json"): any content loads or is
// refused as damaged (the store then starts empty); every typed read and the
// key store's read of its list then work on what was loaded.
#include "fuzz_support.h"

#include "core/preferences.h"
#include "keys/vpn_key.h"

#include <QStringList>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    QString error;
    const std::unique_ptr<Preferences> made = Preferences::fromText(fuzz::bytes(data, size), &error);
    FUZZ_CHECK(made != nullptr);
    Preferences &store = *made;

    (void)store.readLocale();
    const ConnectMode mode = store.readConnectMode();
    FUZZ_CHECK(mode == ConnectMode::proxy ? store.getString(QStringLiteral("Connecting-mode")) == QLatin1String("proxy")
                                          : store.getString(QStringLiteral("Connecting-mode")) != QLatin1String("proxy"));
    (void)store.readVlessSortType();
    FUZZ_CHECK(store.readIsReceiveBetaVersion() ==
               (store.getString(QStringLiteral("isReceiveBetaVersion")) == QLatin1String("true")));
    (void)store.readSnis();

    for (const char *key : {"vpn-keys-new", "Vpn-keys", "snis", "tovra-locale", "lastTag"}) {
        const std::optional<QString> text = store.getString(QLatin1String(key));
        const std::optional<QByteArray> utf8 = store.getUtf8(QLatin1String(key));
        FUZZ_CHECK(text.has_value() == utf8.has_value());
        // A damaged text leaves the store empty.
        FUZZ_CHECK(error.isEmpty() || !text);
        if (text)
            FUZZ_CHECK(text->toUtf8() == *utf8);
    }
    if (const std::optional<QByteArray> list = store.getUtf8(QStringLiteral("vpn-keys-new")))
        (void)readStoredKeyList(*list);
    return 0;
}
