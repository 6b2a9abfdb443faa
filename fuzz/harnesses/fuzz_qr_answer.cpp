// The key API's QR answer (a 200 to "/get_qr_connect/"): any Content-Type and
// body give the key text and its name, exactly as sent, or an error for the
// log file that is one of the reader's own texts (never a piece of the
// answer: "key_value" holds a user id). A key text that is not a
// subscription link goes through key import as the transfer does; a key
// made of it holds only well-formed links and takes the name.
#include "fuzz_support.h"

#include "backend/http_request.h"
#include "keys/key_import.h"
#include "keys/qr_transfer.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    const fuzz::Answer in = fuzz::answer(data, size);
    const Result<QJsonValue> decoded = decodeBody(in.body, in.contentType);
    if (!decoded)
        return 0;
    QString error;
    const std::optional<QrHandover> handover = readQrHandover(decoded.value(), &error);
    if (!handover) {
        static const QStringList known = {QStringLiteral("the answer is not a JSON object"),
                                          QStringLiteral("\"key_value\" is missing or not a text"),
                                          QStringLiteral("\"key_name\" is missing or not a text")};
        FUZZ_CHECK(known.contains(error));
        const QJsonObject o = decoded.value().toObject();
        FUZZ_CHECK(!decoded.value().isObject() || !o.value(QLatin1String("key_value")).isString() ||
                   !o.value(QLatin1String("key_name")).isString());
        return 0;
    }
    FUZZ_CHECK(error.isEmpty());
    FUZZ_CHECK(decoded.value().isObject());
    const QJsonObject o = decoded.value().toObject();
    FUZZ_CHECK(handover->keyValue == o.value(QLatin1String("key_value")).toString());
    FUZZ_CHECK(handover->keyName == o.value(QLatin1String("key_name")).toString());

    // What the transfer does next with a key text that needs no download.
    if (handover->keyValue.startsWith(QLatin1String("https://")))
        return 0;
    const VpnKeyPtr key = keyFromContent(handover->keyValue, std::nullopt);
    if (!key)
        return 0;
    key->title = handover->keyName;
    FUZZ_CHECK(!key->vlessStatics.empty());
    FUZZ_CHECK(!key->subscriptionLink);
    for (const VlessStaticPtr &e : key->vlessStatics) {
        FUZZ_CHECK(e);
        FUZZ_CHECK(e->staticLink.startsWith(QLatin1String("vless://")));
        FUZZ_CHECK(!e->staticLink.contains(QLatin1Char('\n')) && !e->staticLink.contains(QLatin1Char('\r')));
    }
    return 0;
}
