#include "vpn_key.h"

#include "core/debug.h"
#include "keys/link_uri.h"

#include <QRegularExpression>

namespace tovra {

namespace {

// Typed reads of one object's members. Every read states what it expected;
// error texts name the JSON key, never a value.
class Reader {
public:
    explicit Reader(const OrderedJson &object) : m_object(object) {}

    const OrderedJson *find(const char *key) const
    {
        const auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }

    bool requiredString(const char *key, QString *out)
    {
        const OrderedJson *v = find(key);
        if (!v)
            return fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
        if (!v->is_string())
            return fail(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
        *out = fromStd(v->get_ref<const std::string &>());
        return true;
    }

    // Absent or null gives none.
    bool optionalString(const char *key, std::optional<QString> *out)
    {
        const OrderedJson *v = find(key);
        if (!v || v->is_null()) {
            out->reset();
            return true;
        }
        if (!v->is_string())
            return fail(QStringLiteral("\"%1\" is neither a string nor null").arg(QLatin1String(key)));
        *out = fromStd(v->get_ref<const std::string &>());
        return true;
    }

    bool requiredInt(const char *key, int *out)
    {
        const OrderedJson *v = find(key);
        if (!v)
            return fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
        return toInt(key, *v, out);
    }

    bool optionalInt(const char *key, std::optional<int> *out)
    {
        const OrderedJson *v = find(key);
        if (!v || v->is_null()) {
            out->reset();
            return true;
        }
        int value = 0;
        if (!toInt(key, *v, &value))
            return false;
        *out = value;
        return true;
    }

    const QString &error() const { return m_error; }

private:
    bool toInt(const char *key, const OrderedJson &v, int *out)
    {
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            if (n > std::uint64_t(std::numeric_limits<int>::max()))
                return fail(QStringLiteral("\"%1\" is out of range").arg(QLatin1String(key)));
            *out = int(n);
            return true;
        }
        if (v.is_number_integer()) {
            const auto n = v.get<std::int64_t>();
            if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
                return fail(QStringLiteral("\"%1\" is out of range").arg(QLatin1String(key)));
            *out = int(n);
            return true;
        }
        return fail(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
    }

    bool fail(const QString &error)
    {
        if (m_error.isEmpty())
            m_error = error;
        return false;
    }

    const OrderedJson &m_object;
    QString m_error;
};

OrderedJson optionalText(const std::optional<QString> &value)
{
    return value ? OrderedJson(toStd(*value)) : OrderedJson();
}

OrderedJson stringArray(const QStringList &list)
{
    OrderedJson array = OrderedJson::array();
    for (const QString &s : list)
        array.push_back(toStd(s));
    return array;
}

bool isNullOrEmpty(const std::optional<QString> &s)
{
    return !s || s->isEmpty();
}

// The SNI of a stored entry written before "sni" was kept: the link's query
// parameter, else the raw text after "sni=" anywhere in the link.
std::optional<QString> sniFromLink(const QString &link)
{
    const qsizetype hash = link.indexOf(QLatin1Char('#'));
    const Result<LinkUri> uri = parseLinkUri(hash >= 0 ? link.left(hash) : link);
    if (uri && uri.value().query) {
        const auto params = decodeFormQuery(*uri.value().query);
        if (params) {
            const auto it = params.value().constFind(QStringLiteral("sni"));
            if (it != params.value().constEnd() && !it.value().isEmpty())
                return it.value();
        }
    }
    static const QRegularExpression pattern(QStringLiteral("sni=([^&#]+)"));
    const QRegularExpressionMatch match = pattern.match(link);
    if (match.hasMatch())
        return match.captured(1);
    return std::nullopt;
}

QString jsonElementText(const OrderedJson &v)
{
    if (v.is_string())
        return fromStd(v.get_ref<const std::string &>());
    return fromStd(v.dump());
}

} // namespace

// ---- transport records ----

OrderedJson XhttpParams::toJson() const
{
    OrderedJson o = OrderedJson::object();
    o["mode"] = toStd(mode);
    o["path"] = toStd(path);
    return o;
}

std::optional<XhttpParams> XhttpParams::fromJson(const OrderedJson &json)
{
    if (!json.is_object())
        return std::nullopt;
    Reader r(json);
    XhttpParams p;
    if (!r.requiredString("mode", &p.mode) || !r.requiredString("path", &p.path))
        return std::nullopt;
    return p;
}

OrderedJson WsParams::toJson() const
{
    OrderedJson o = OrderedJson::object();
    o["path"] = toStd(path);
    o["host"] = toStd(host);
    return o;
}

std::optional<WsParams> WsParams::fromJson(const OrderedJson &json)
{
    if (!json.is_object())
        return std::nullopt;
    Reader r(json);
    WsParams p;
    for (const auto &[key, field] : {std::pair{"path", &p.path}, std::pair{"host", &p.host}}) {
        if (r.find(key) && !r.requiredString(key, field))
            return std::nullopt;
    }
    return p;
}

OrderedJson FragmentParams::toJson() const
{
    OrderedJson o = OrderedJson::object();
    o["packets"] = toStd(packets);
    o["lenght"] = toStd(length);
    o["interval"] = toStd(interval);
    return o;
}

std::optional<FragmentParams> FragmentParams::fromJson(const OrderedJson &json)
{
    if (!json.is_object())
        return std::nullopt;
    Reader r(json);
    FragmentParams p;
    if (!r.requiredString("packets", &p.packets) || !r.requiredString("lenght", &p.length) ||
        !r.requiredString("interval", &p.interval))
        return std::nullopt;
    return p;
}

// ---- server entry ----

OrderedJson VlessStaticNew::toJson() const
{
    OrderedJson o = OrderedJson::object();
    o["staticLink"] = toStd(staticLink);
    o["tag"] = toStd(tag);
    o["title"] = toStd(title);
    o["location"] = location ? OrderedJson(toStd(tovra::location(*location))) : OrderedJson();
    o["address"] = toStd(address);
    o["port"] = port;
    o["uuid"] = toStd(uuid);
    o["sni"] = toStd(sni);
    o["security"] = toStd(security);
    o["publicKey"] = optionalText(publicKey);
    o["shortId"] = optionalText(shortId);
    o["fingerprint"] = toStd(fingerprint);
    o["flow"] = optionalText(flow);
    o["type"] = toStd(type);
    o["xhttpParams"] = xhttpParams ? xhttpParams->toJson() : OrderedJson();
    o["wsParams"] = wsParams ? wsParams->toJson() : OrderedJson();
    o["alpn"] = alpn ? stringArray(*alpn) : OrderedJson();
    o["fragmentParams"] = fragmentParams ? fragmentParams->toJson() : OrderedJson();
    o["muxConcurrency"] = muxConcurrency ? OrderedJson(*muxConcurrency) : OrderedJson();
    o["tags"] = stringArray(tags);
    return o;
}

std::shared_ptr<VlessStaticNew> VlessStaticNew::fromJson(const OrderedJson &json)
{
    const auto dropped = [](const QString &error) {
        TDEBUG() << "VlessStaticNew.fromJson: error=" << error;
        return std::shared_ptr<VlessStaticNew>();
    };
    if (!json.is_object())
        return dropped(QStringLiteral("the entry is not an object"));
    Reader r(json);
    auto e = std::make_shared<VlessStaticNew>();

    // SNI, recovered for entries stored before it was kept: from the link,
    // else from the address.
    std::optional<QString> sni;
    if (!r.optionalString("sni", &sni))
        return dropped(r.error());
    if (isNullOrEmpty(sni)) {
        const OrderedJson *link = r.find("staticLink");
        if (link && link->is_string())
            sni = sniFromLink(fromStd(link->get_ref<const std::string &>()));
    }
    if (isNullOrEmpty(sni)) {
        std::optional<QString> address;
        if (!r.optionalString("address", &address))
            return dropped(r.error());
        sni = address;
        TDEBUG() << "VlessStaticNew.fromJson: sni not found in saved key, using address (" << sni.value_or(QStringLiteral("null"))
                 << ") as fallback.";
    }
    if (isNullOrEmpty(sni)) {
        TDEBUG() << "VlessStaticNew.fromJson: sni and address both missing, skipping.";
        return nullptr;
    }
    e->sni = *sni;

    // An unknown (or differently spelt) country leaves the entry without one.
    if (const OrderedJson *loc = r.find("location"); loc && loc->is_string())
        e->location = vlessLocationFromName(fromStd(loc->get_ref<const std::string &>()));

    std::optional<QString> security;
    if (!r.optionalString("security", &security))
        return dropped(r.error());
    e->security = security.value_or(QStringLiteral("reality"));

    if (const OrderedJson *alpn = r.find("alpn"); alpn && alpn->is_array()) {
        QStringList list;
        for (const OrderedJson &item : *alpn)
            list << jsonElementText(item);
        e->alpn = list;
    }

    if (!r.requiredString("staticLink", &e->staticLink) || !r.requiredString("tag", &e->tag) ||
        !r.requiredString("title", &e->title) || !r.requiredString("address", &e->address) ||
        !r.requiredString("uuid", &e->uuid) || !r.requiredString("fingerprint", &e->fingerprint) ||
        !r.requiredString("type", &e->type) || !r.requiredInt("port", &e->port) ||
        !r.optionalString("publicKey", &e->publicKey) || !r.optionalString("shortId", &e->shortId) ||
        !r.optionalString("flow", &e->flow) || !r.optionalInt("muxConcurrency", &e->muxConcurrency))
        return dropped(r.error());

    // A bad transport object clears that transport only.
    if (const OrderedJson *v = r.find("xhttpParams"); v && !v->is_null())
        e->xhttpParams = XhttpParams::fromJson(*v);
    if (const OrderedJson *v = r.find("wsParams"); v && !v->is_null())
        e->wsParams = WsParams::fromJson(*v);
    if (const OrderedJson *v = r.find("fragmentParams"); v && !v->is_null())
        e->fragmentParams = FragmentParams::fromJson(*v);

    if (const OrderedJson *tags = r.find("tags"); tags && !tags->is_null()) {
        if (!tags->is_array())
            return dropped(QStringLiteral("\"tags\" is not an array"));
        for (const OrderedJson &t : *tags) {
            if (!t.is_string())
                return dropped(QStringLiteral("\"tags\" holds a value that is not a string"));
            e->tags << fromStd(t.get_ref<const std::string &>());
        }
    }
    return e;
}

// ---- key ----

OrderedJson VpnKeyNew::toJson() const
{
    OrderedJson o = OrderedJson::object();
    o["id"] = toStd(id);
    o["title"] = toStd(title);
    o["subscriptionLink"] = optionalText(subscriptionLink);
    OrderedJson statics = OrderedJson::array();
    for (const VlessStaticPtr &e : vlessStatics)
        if (e)
            statics.push_back(e->toJson());
    o["vlessStatics"] = std::move(statics);
    return o;
}

std::shared_ptr<VpnKeyNew> VpnKeyNew::fromJson(const OrderedJson &json)
{
    if (!json.is_object()) {
        TDEBUG() << "VpnKeyNew.fromJson: error=the key is not an object";
        return nullptr;
    }
    Reader r(json);
    const OrderedJson *titleValue = r.find("title");
    const QString titleText = !titleValue ? QStringLiteral("null") : jsonElementText(*titleValue);
    const OrderedJson *statics = r.find("vlessStatics");
    const bool staticsOk = !statics || statics->is_null() || statics->is_array();
    const std::size_t count = statics && statics->is_array() ? statics->size() : 0;

    TDEBUG() << "=== VpnKey \"" << titleText << "\" loading (" << count << " statics) ===";
    if (!staticsOk) {
        TDEBUG() << "VpnKeyNew.fromJson: error=\"vlessStatics\" is not an array";
        return nullptr;
    }

    auto key = std::make_shared<VpnKeyNew>();
    if (statics && statics->is_array()) {
        for (const OrderedJson &item : *statics) {
            // A bad entry, whatever its shape, drops that entry only.
            if (VlessStaticPtr e = VlessStaticNew::fromJson(item))
                key->vlessStatics.push_back(std::move(e));
        }
    }
    TDEBUG() << "=== VpnKey \"" << titleText << "\" loaded: " << key->vlessStatics.size() << " statics kept ===";

    if (!r.requiredString("id", &key->id) || !r.requiredString("title", &key->title) ||
        !r.optionalString("subscriptionLink", &key->subscriptionLink)) {
        TDEBUG() << "VpnKeyNew.fromJson: error=" << r.error();
        return nullptr;
    }
    return key;
}

// ---- legacy key ----

std::optional<VpnKey> VpnKey::fromJson(const OrderedJson &json)
{
    if (!json.is_object())
        return std::nullopt;
    Reader r(json);
    VpnKey k;
    if (!r.requiredString("title", &k.title) || !r.requiredString("access", &k.access))
        return std::nullopt;
    // The other members are read when they have their type and are otherwise
    // left out: only "title", "access" and "base64" are used, and a stray
    // value must not cost the user the key.
    const auto optional = [&json](const char *key) -> std::optional<QString> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        return fromStd(it->get_ref<const std::string &>());
    };
    k.id = optional("id");
    k.initIsAuto = optional("initIsAuto");
    k.initCurrentVlessStaticTitle = optional("initCurrentVlessStaticTitle");
    k.sni = optional("sni");
    k.base64 = optional("base64");
    k.lastLocationWin = optional("lastLocationWin");
    return k;
}

} // namespace tovra
