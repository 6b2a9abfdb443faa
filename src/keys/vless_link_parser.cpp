// VLESS link -> server entry.
#include "vpn_key.h"

#include "core/debug.h"
#include "keys/link_uri.h"

#include <QRegularExpression>
#include <QUuid>

namespace tovra {

namespace {

// The last country of the enumeration whose display name occurs in the fragment.
std::optional<VlessLocationNew> countryIn(const QString &fragment)
{
    std::optional<VlessLocationNew> found;
    for (const VlessLocationNew value : allVlessLocations())
        if (fragment.contains(location(value)))
            found = value;
    return found;
}

QString titleFor(const QString &fragment, const std::optional<VlessLocationNew> &country)
{
    if (!country)
        return fragment;
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const QRegularExpressionMatch number = digits.match(fragment);
    return number.hasMatch() ? location(*country) + QLatin1Char(' ') + number.captured(0) : location(*country);
}

QStringList tagsIn(const QString &fragment)
{
    static const QRegularExpression brackets(QStringLiteral("\\[([^\\]]*)\\]"));
    QStringList tags;
    auto it = brackets.globalMatch(fragment);
    while (it.hasNext()) {
        const QString tag = it.next().captured(1).trimmed();
        if (!tag.isEmpty())
            tags << tag;
    }
    return tags;
}

// A decimal integer with an optional sign; anything else gives none.
std::optional<int> decimalInt(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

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

std::shared_ptr<VlessStaticNew> VlessStaticNew::fromStaticLink(const QString &link)
{
    const qsizetype hash = link.indexOf(QLatin1Char('#'));
    // The fragment as the link spells it, escapes included.
    const QString fragment = hash >= 0 ? link.mid(hash + 1) : QString();
    const std::optional<VlessLocationNew> country = countryIn(fragment);

    const Result<LinkUri> parsed = parseLinkUri(hash >= 0 ? link.left(hash) : link);
    if (!parsed) {
        TDEBUG() << "staticLink error: " << parsed.error();
        return nullptr;
    }
    const LinkUri &uri = parsed.value();
    const auto decoded = decodeFormQuery(uri.query.value_or(QString()));
    if (!decoded) {
        TDEBUG() << "staticLink error: " << decoded.error();
        return nullptr;
    }
    const QHash<QString, QString> &params = decoded.value();
    const auto param = [&params](const char *name) -> std::optional<QString> {
        const auto it = params.constFind(QLatin1String(name));
        return it == params.constEnd() ? std::nullopt : std::optional<QString>(it.value());
    };
    const auto nonEmpty = [](const std::optional<QString> &v) { return v && !v->isEmpty(); };

    auto e = std::make_shared<VlessStaticNew>();
    e->staticLink = link;
    e->location = country;
    e->title = titleFor(fragment, country);
    e->tags = tagsIn(fragment);

    const std::optional<QString> security = param("security");
    const bool tls = security && security->toLower() == QLatin1String("tls");
    e->security = tls ? QStringLiteral("tls") : QStringLiteral("reality");

    if (const auto sni = param("sni"); nonEmpty(sni)) {
        e->sni = *sni;
    } else if (!tls) {
        return nullptr;
    } else if (const auto host = param("host"); nonEmpty(host)) {
        e->sni = *host;
    } else {
        e->sni = uri.host;
    }

    if (!tls) {
        e->publicKey = param("pbk");
        e->shortId = param("sid");
        if (!e->publicKey || !e->shortId)
            return nullptr;
    }

    if (const auto fp = param("fp"); nonEmpty(fp))
        e->fingerprint = *fp;
    else if (tls)
        e->fingerprint = QStringLiteral("chrome");
    else
        return nullptr;

    const std::optional<QString> type = param("type");
    if (!type)
        return nullptr;
    e->type = *type;

    if (e->type == QLatin1String("xhttp")) {
        const auto mode = param("mode");
        const auto path = param("path");
        if (!mode || !path)
            return nullptr;
        e->xhttpParams = XhttpParams{*mode, *path};
    } else if (e->type == QLatin1String("ws")) {
        e->wsParams = WsParams{param("path").value_or(QStringLiteral("/")), param("host").value_or(e->sni)};
    }

    if (const auto alpn = param("alpn"); nonEmpty(alpn))
        e->alpn = alpnFrom(*alpn);

    if (const auto fragmentation = param("fragment")) {
        const QStringList parts = fragmentation->split(QLatin1Char(','));
        if (parts.size() == 3)
            e->fragmentParams = FragmentParams{parts.at(0), parts.at(1), parts.at(2)};
    }

    const std::optional<QString> mux = param("muxConcurrency");
    TDEBUG() << "test params: " << mux.value_or(QStringLiteral("null"));

    e->tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e->address = uri.host;
    e->port = uri.port.value_or(0);
    e->uuid = uri.userInfo.value_or(QString());
    e->flow = param("flow");
    if (mux)
        e->muxConcurrency = decimalInt(*mux);
    return e;
}

} // namespace tovra
