// The strict base64 decoder of key import: any text decodes or fails; what
// decodes is made of the two alphabets only, and the standard encoding of
// the result decodes back to it.
#include "fuzz_support.h"

#include "keys/base64_strict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = tovra::fuzz::setUp();
    (void)ready;
    using namespace tovra;
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const Result<QByteArray> decoded = decodeBase64Strict(text);
    if (!decoded)
        return 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '/' || u == '-' || u == '_' || u == '=';
        FUZZ_CHECK(ok);
    }
    // Padding only at the end.
    const qsizetype firstPad = text.indexOf(QLatin1Char('='));
    if (firstPad >= 0)
        for (qsizetype i = firstPad; i < text.size(); ++i)
            FUZZ_CHECK(text.at(i) == QLatin1Char('='));
    // Three bytes for every four characters, give or take the last group.
    FUZZ_CHECK(decoded.value().size() <= (text.size() / 4 + 1) * 3);

    const QString encoded = QString::fromLatin1(decoded.value().toBase64());
    const Result<QByteArray> back = decodeBase64Strict(encoded);
    FUZZ_CHECK(back);
    FUZZ_CHECK(back.value() == decoded.value());
    return 0;
}
