// The key API's SNI answer: any Content-Type and body give the texts of
// "snis" or an error text for the log.
#include "fuzz_support.h"

#include <QJsonArray>
#include <QJsonObject>

#include "backend/allowed_snis.h"
#include "backend/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    const fuzz::Answer in = fuzz::answer(data, size);
    const Result<QJsonValue> decoded = decodeBody(in.body, in.contentType);
    if (!decoded)
        return 0;
    const Result<QStringList> snis = AllowedSnis::readAnswer(decoded.value());
    if (!snis) {
        FUZZ_CHECK(!snis.error().isEmpty());
        return 0;
    }
    FUZZ_CHECK(decoded.value().isObject());
    FUZZ_CHECK(snis.value().size() <= decoded.value().toObject().value(QLatin1String("snis")).toArray().size());
    return 0;
}
