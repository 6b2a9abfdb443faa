#include "base64_strict.h"

#include <array>

namespace tovra {

namespace {

constexpr std::array<signed char, 128> makeTable()
{
    std::array<signed char, 128> t{};
    for (auto &v : t)
        v = -1;
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<signed char>(i);
        t['a' + i] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t['0' + i] = static_cast<signed char>(52 + i);
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    return t;
}

constexpr std::array<signed char, 128> kTable = makeTable();

} // namespace

Result<QByteArray> decodeBase64Strict(QStringView text)
{
    using Out = Result<QByteArray>;
    qsizetype dataLength = text.size();
    qsizetype padding = 0;
    while (padding < 2 && dataLength > 0 && text.at(dataLength - 1) == QLatin1Char('=')) {
        --dataLength;
        ++padding;
    }
    if (padding > 0 && text.size() % 4 != 0)
        return Out::failure(QStringLiteral("invalid base64: wrong padding"));
    if (dataLength % 4 == 1)
        return Out::failure(QStringLiteral("invalid base64: wrong length"));

    QByteArray out(dataLength * 3 / 4, Qt::Uninitialized);
    char *dst = out.data();
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const char16_t c = text.at(i).unicode();
        const int v = c < 128 ? kTable[c] : -1;
        if (v < 0)
            return Out::failure(QStringLiteral("invalid base64: unexpected character at position %1").arg(i));
        buffer = (buffer << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *dst++ = char((buffer >> bits) & 0xFF);
        }
    }
    out.truncate(dst - out.constData());
    return Out::success(std::move(out));
}

} // namespace tovra
