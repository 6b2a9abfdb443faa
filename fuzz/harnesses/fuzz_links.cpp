// The admin back-end's links answer: any Content-Type and body give ten
// values (each a text or the default) or an error.
#include "fuzz_support.h"

#include <QJsonArray>
#include <QJsonObject>

#include "backend/http_request.h"
#include "backend/links_provider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    const fuzz::Answer in = fuzz::answer(data, size);
    const Result<QJsonValue> decoded = decodeBody(in.body, in.contentType);
    if (!decoded)
        return 0;
    const Result<LinksProvider::Answer> links = LinksProvider::readAnswer(decoded.value());
    if (!links)
        return 0;
    const QJsonObject body = decoded.value().toObject();
    for (int i = 0; i < 10; ++i) {
        const QJsonValue v = body.value(LinksProvider::keys().at(i));
        FUZZ_CHECK(links.value()[i].has_value() == v.isString());
        if (v.isString())
            FUZZ_CHECK(*links.value()[i] == v.toString());
    }
    return 0;
}
