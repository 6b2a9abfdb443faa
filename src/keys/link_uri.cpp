#include "link_uri.h"

#include <QHostAddress>
#include <QStringDecoder>

namespace tovra {

namespace {

bool isAsciiAlpha(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int hexValue(QChar c)
{
    if (isAsciiDigit(c))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

bool isRegNameChar(QChar c)
{
    static const QString allowed = QStringLiteral("-._~!$&'()*+,;=");
    return isAsciiAlpha(c) || isAsciiDigit(c) || allowed.contains(c);
}

Status checkRegName(const QString &host)
{
    for (qsizetype i = 0; i < host.size(); ++i) {
        const QChar c = host.at(i);
        if (c == QLatin1Char('%')) {
            if (i + 2 >= host.size() || hexValue(host.at(i + 1)) < 0 || hexValue(host.at(i + 2)) < 0)
                return Status::failure(QStringLiteral("invalid percent escape in host at position %1").arg(i));
            i += 2;
            continue;
        }
        if (!isRegNameChar(c))
            return Status::failure(QStringLiteral("invalid character in host at position %1").arg(i));
    }
    return okStatus();
}

Result<LinkUri> parseAuthority(LinkUri uri, const QString &authority)
{
    QString hostPort = authority;
    const qsizetype at = authority.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        uri.userInfo = authority.left(at);
        hostPort = authority.mid(at + 1); // a second "@" fails as a host character
    }

    QString portText;
    bool hasPort = false;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return Result<LinkUri>::failure(QStringLiteral("unterminated IPv6 address"));
        const QString literal = hostPort.mid(1, close - 1);
        const QString rest = hostPort.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return Result<LinkUri>::failure(QStringLiteral("unexpected text after IPv6 address"));
            hasPort = true;
            portText = rest.mid(1);
        }
        QHostAddress address;
        if (!address.setAddress(literal) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return Result<LinkUri>::failure(QStringLiteral("invalid IPv6 address"));
        uri.host = literal.toLower();
    } else {
        const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
        QString host = hostPort;
        if (colon >= 0) {
            host = hostPort.left(colon);
            hasPort = true;
            portText = hostPort.mid(colon + 1);
        }
        const Status valid = checkRegName(host);
        if (!valid)
            return Result<LinkUri>::failure(valid.error());
        uri.host = host.toLower();
    }

    if (hasPort && !portText.isEmpty()) {
        int port = 0;
        for (const QChar c : portText) {
            if (!isAsciiDigit(c))
                return Result<LinkUri>::failure(QStringLiteral("invalid port"));
            port = port * 10 + (c.unicode() - '0');
            if (port > 65535)
                return Result<LinkUri>::failure(QStringLiteral("port out of range"));
        }
        uri.port = port;
    }
    return Result<LinkUri>::success(std::move(uri));
}

} // namespace

Result<LinkUri> parseLinkUri(const QString &text)
{
    LinkUri uri;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return Result<LinkUri>::failure(QStringLiteral("missing scheme"));
    uri.scheme = text.left(colon);
    if (!isAsciiAlpha(uri.scheme.at(0)))
        return Result<LinkUri>::failure(QStringLiteral("invalid scheme"));
    for (const QChar c : uri.scheme)
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return Result<LinkUri>::failure(QStringLiteral("invalid scheme"));

    QString rest = text.mid(colon + 1);
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        uri.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        uri.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    if (rest.startsWith(QLatin1String("//"))) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
        const QString authority = slash >= 0 ? rest.mid(2, slash - 2) : rest.mid(2);
        uri.path = slash >= 0 ? rest.mid(slash) : QString();
        return parseAuthority(std::move(uri), authority);
    }
    uri.path = rest;
    return Result<LinkUri>::success(std::move(uri));
}

Result<QHash<QString, QString>> decodeFormQuery(const QString &query)
{
    using Out = Result<QHash<QString, QString>>;
    const auto decode = [](QStringView part, QString *out) -> bool {
        if (!part.contains(QLatin1Char('%')) && !part.contains(QLatin1Char('+'))) {
            *out = part.toString(); // nothing escaped: the common case
            return true;
        }
        const QByteArray utf8 = part.toUtf8();
        QByteArray bytes(utf8.size(), Qt::Uninitialized);
        char *dst = bytes.data();
        const char *src = utf8.constData();
        const qsizetype n = utf8.size();
        for (qsizetype i = 0; i < n; ++i) {
            const char c = src[i];
            int hi = 0;
            int lo = 0;
            if (c == '+') {
                *dst++ = ' ';
            } else if (c == '%' && i + 2 < n && (hi = hexValue(QLatin1Char(src[i + 1]))) >= 0 &&
                       (lo = hexValue(QLatin1Char(src[i + 2]))) >= 0) {
                *dst++ = char(hi * 16 + lo);
                i += 2;
            } else {
                *dst++ = c;
            }
        }
        bytes.truncate(dst - bytes.constData());
        QStringDecoder toUtf16(QStringDecoder::Utf8);
        *out = toUtf16.decode(bytes);
        return !toUtf16.hasError();
    };

    QHash<QString, QString> params;
    const QStringView all(query);
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('&'), start);
        if (end < 0)
            end = all.size();
        const QStringView part = all.mid(start, end - start);
        start = end + 1;
        if (part.isEmpty() || part.front() == QLatin1Char('='))
            continue;
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        QString name;
        QString value;
        if (!decode(eq >= 0 ? part.left(eq) : part, &name) || (eq >= 0 && !decode(part.mid(eq + 1), &value)))
            return Out::failure(QStringLiteral("query parameter is not valid UTF-8"));
        params.insert(name, value);
    }
    return Out::success(std::move(params));
}

} // namespace tovra
