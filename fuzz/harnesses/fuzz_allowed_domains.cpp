// The key API's allowed-domain answer: any Content-Type and body give a list
// or none, and no element of a list holds white space.
#include "fuzz_support.h"

#include <QJsonArray>
#include <QJsonObject>

#include "backend/allowed_domains.h"
#include "backend/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    const fuzz::Answer in = fuzz::answer(data, size);
    const Result<QJsonValue> decoded = decodeBody(in.body, in.contentType);
    if (!decoded) {
        FUZZ_CHECK(isJsonContentType(in.contentType));
        return 0;
    }
    HttpResponse response;
    response.statusCode = 200;
    response.rawBody = in.body;
    response.data = decoded.value();
    const std::optional<QStringList> domains = AllowedDomains::readAnswer(response);
    if (!domains)
        return 0;
    FUZZ_CHECK(response.data.isObject());
    for (const QString &d : *domains)
        for (const QChar c : d)
            FUZZ_CHECK(!c.isSpace());
    return 0;
}
