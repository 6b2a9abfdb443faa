// VLESS link -> server entry.
#include "vpn_key.h"

#include "core/debug.h"
#include "keys/link_uri.h"

#include <QRegularExpression>
#include <QUuid>

#include <array>
#include <vector>

namespace tovra {

namespace {

// The display names bucketed by their first letter (every name starts with
// an upper-case ASCII letter), each bucket in enumeration order.
struct CountryIndex {
    std::array<std::vector<std::pair<int, QString>>, 26> byInitial;

    CountryIndex()
    {
        for (const VlessLocationNew value : allVlessLocations()) {
            const QString name = location(value);
            const char16_t initial = name.at(0).unicode();
            Q_ASSERT(initial >= u'A' && initial <= u'Z');
            byInitial[initial - u'A'].emplace_back(int(value), name);
        }
    }
};

// The last country of the enumeration whose display name occurs in the
// fragment (case-sensitive).
std::optional<VlessLocationNew> countryIn(const QString &fragment)
{
    // Built once, on the first call, and shared by all later ones. C++ guards the first run of a
    // local static, so calls from several threads don't build it twice.
    static const CountryIndex index;
    // Starts below the lowest enumerator value, so that the country with value 0 can still win.
    int found = -1;
    const QStringView text(fragment);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'A' || c > u'Z')
            continue;
        // The value test comes first, which skips the text comparison for countries that could no
        // longer win. The highest value wins wherever it stands in the text: "Turkey" (1) and
        // "Germany" (6) together give Germany in either order.
        for (const auto &[value, name] : index.byInitial[c - u'A'])
            if (value > found && text.mid(i).startsWith(name))
                found = value;
    }
    return found < 0 ? std::nullopt : std::optional(static_cast<VlessLocationNew>(found));
}

// Gives the country's name plus a number if there is one, so "fast Germany-07 x3" becomes "Germany
// 07". The digits are copied as text, which keeps leading zeros, and later runs are ignored.
QString titleFor(const QString &fragment, const std::optional<VlessLocationNew> &country)
{
    if (!country)
        return fragment;
    // The first run of decimal digits.
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype start = 0;
    while (start < fragment.size() && !isDigit(fragment.at(start)))
        ++start;
    if (start == fragment.size())
        return location(*country);
    qsizetype end = start;
    while (end < fragment.size() && isDigit(fragment.at(end)))
        ++end;
    return location(*country) + QLatin1Char(' ') + fragment.mid(start, end - start);
}

// Every text enclosed in "[" and "]", trimmed; empty ones skipped.
QStringList tagsIn(const QString &fragment)
{
    QStringList tags;
    qsizetype from = 0;
    while (true) {
        const qsizetype open = fragment.indexOf(QLatin1Char('['), from);
        if (open < 0)
            break;
        // The search starts after the opening bracket, so a stray "]" before it doesn't matter. An
        // opening bracket that is never closed ends the scan, and the tags found so far are kept.
        // "[a] [ b ] [ ] [c" gives "a" and "b".
        const qsizetype close = fragment.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0)
            break;
        const QString tag = QStringView(fragment).mid(open + 1, close - open - 1).trimmed().toString();
        if (!tag.isEmpty())
            tags << tag;
        from = close + 1;
    }
    return tags;
}

// A decimal integer with an optional sign; anything else gives none.
std::optional<int> decimalInt(const QString &text)
{
    // The anchors make the whole text count, so "8 " and "8x" give none.
    static const QRegularExpression whole(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    // The pattern sets no limit on length: "2147483648" matches it but doesn't fit an int, and ok
    // then turns it into none.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// "h2, http/1.1," gives two protocols. When nothing is left after trimming, as with " , ", the
// result is none and not an empty list.
std::optional<QStringList> alpnFrom(const QString &value)
{
    QStringList protocols;
    for (const QString &part : value.split(QLatin1Char(','))) {
        const QString p = part.trimmed();
        if (!p.isEmpty())
            protocols << p;
    }
    return protocols.isEmpty() ? std::nullopt : std::optional<QStringList>(protocols);
}

} // namespace

// Works in stages: cut off the fragment, parse the rest, decode the query, then fill an entry from
// the parameters. Any required part that is missing ends in a null pointer, so a caller never gets
// a half-filled entry and has to check for null.
std::shared_ptr<VlessStaticNew> VlessStaticNew::fromStaticLink(const QString &link)
{
    // Cut at the first "#" before parsing, so parseLinkUri() gets the link without its fragment. A
    // later "#" stays part of the fragment.
    const qsizetype hash = link.indexOf(QLatin1Char('#'));
    // The fragment as the link spells it, escapes included.
    const QString fragment = hash >= 0 ? link.mid(hash + 1) : QString();
    const std::optional<VlessLocationNew> country = countryIn(fragment);

    const Result<LinkUri> parsed = parseLinkUri(hash >= 0 ? link.left(hash) : link);
    if (!parsed) {
        TDEBUG() << "staticLink error: " << quoteOutside(parsed.error());
        return nullptr;
    }
    const LinkUri &uri = parsed.value();
    if (uri.host.isEmpty()) {
        // No server to connect to; a TLS entry would also have no SNI, and
        // the key store drops such an entry when it reads the keys again.
        TDEBUG() << "staticLink error: the link names no host";
        return nullptr;
    }
    const auto decoded = decodeFormQuery(uri.query.value_or(QString()));
    if (!decoded) {
        TDEBUG() << "staticLink error: " << quoteOutside(decoded.error());
        return nullptr;
    }
    const QHash<QString, QString> &params = decoded.value();
    // Tells an absent parameter (none) from one present with an empty value. The checks below
    // differ on this: sni and fp must be non-empty, while pbk, sid, type, mode and path only have
    // to be present.
    const auto param = [&params](const QString &name) -> std::optional<QString> {
        const auto it = params.constFind(name);
        return it == params.constEnd() ? std::nullopt : std::optional<QString>(it.value());
    };
    const auto nonEmpty = [](const std::optional<QString> &v) { return v && !v->isEmpty(); };

    auto e = std::make_shared<VlessStaticNew>();
    e->staticLink = link;
    e->location = country;
    e->title = titleFor(fragment, country);
    e->tags = tagsIn(fragment);

    const std::optional<QString> security = param(QStringLiteral("security"));
    // Only "tls", in any letter case, selects TLS. A missing or different value is handled as
    // reality, which has the stricter requirements below.
    const bool tls = security && security->toLower() == QLatin1String("tls");
    e->security = tls ? QStringLiteral("tls") : QStringLiteral("reality");

    // With TLS the name falls back from sni to the host parameter and then to the link's own host,
    // which was checked above to be non-empty. Reality has no fallback.
    if (const auto sni = param(QStringLiteral("sni")); nonEmpty(sni)) {
        e->sni = *sni;
    } else if (!tls) {
        return nullptr;
    } else if (const auto host = param(QStringLiteral("host")); nonEmpty(host)) {
        e->sni = *host;
    } else {
        e->sni = uri.host;
    }

    // TLS entries leave both fields unset, even when the link carries these parameters.
    if (!tls) {
        e->publicKey = param(QStringLiteral("pbk"));
        e->shortId = param(QStringLiteral("sid"));
        if (!e->publicKey || !e->shortId)
            return nullptr;
    }

    if (const auto fp = param(QStringLiteral("fp")); nonEmpty(fp))
        e->fingerprint = *fp;
    else if (tls)
        e->fingerprint = QStringLiteral("chrome");
    else
        return nullptr;

    const std::optional<QString> type = param(QStringLiteral("type"));
    // The parameter is required, but its value isn't checked: a type other than xhttp and ws is
    // stored as it stands, without extra parameters.
    if (!type)
        return nullptr;
    e->type = *type;

    if (e->type == QLatin1String("xhttp")) {
        const auto mode = param(QStringLiteral("mode"));
        const auto path = param(QStringLiteral("path"));
        if (!mode || !path)
            return nullptr;
        e->xhttpParams = XhttpParams{*mode, *path};
    } else if (e->type == QLatin1String("ws")) {
        // Unlike xhttp, ws has defaults for what is absent. The host default reads e->sni, so this
        // has to come after the sni is settled.
        e->wsParams =
            WsParams{param(QStringLiteral("path")).value_or(QStringLiteral("/")), param(QStringLiteral("host")).value_or(e->sni)};
    }

    if (const auto alpn = param(QStringLiteral("alpn")); nonEmpty(alpn))
        e->alpn = alpnFrom(*alpn);

    // This is the query parameter of that name, not the text after "#". Splitting keeps empty
    // parts, so "a,b," counts as three; any other number of parts is ignored without rejecting the
    // link.
    if (const auto fragmentation = param(QStringLiteral("fragment"))) {
        const QStringList parts = fragmentation->split(QLatin1Char(','));
        if (parts.size() == 3)
            e->fragmentParams = FragmentParams{parts.at(0), parts.at(1), parts.at(2)};
    }

    const std::optional<QString> mux = param(QStringLiteral("muxConcurrency"));
    TDEBUG() << "test params: " << quoteOutside(mux.value_or(QStringLiteral("null")));

    // A new random tag on every call: parsing the same link twice gives two entries that differ in
    // their tag.
    e->tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e->address = uri.host;
    // A link without a port or user part isn't rejected here; the entry then gets port 0 and an
    // empty uuid.
    e->port = uri.port.value_or(0);
    e->uuid = uri.userInfo.value_or(QString());
    e->flow = param(QStringLiteral("flow"));
    if (mux)
        e->muxConcurrency = decimalInt(*mux);
    return e;
}

} // namespace tovra
