// The rules of tolerant loading (stored_key_rules.h), and the records'
// readers from the JSON library's tree, which follow them too.

#include "keys/stored_key_rules.h"

#include "core/debug.h"
#include "keys/link_uri.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <limits>

namespace tovra {

namespace storedrules {

using storedform::Rule;

namespace {

template <class T> struct TransportOf;
template <class T> struct TransportOf<std::optional<T>> {
    using type = T;
};

const auto kTransportNames = [] {
    std::array<std::span<const std::string_view>, storedform::kMemberCount<VlessStaticNew>> names{};
    storedform::forEachMember<VlessStaticNew>([&names](const auto &m, auto i) {
        using Field = std::remove_cvref_t<decltype(std::declval<VlessStaticNew>().*(m.field))>;
        if constexpr (std::is_same_v<Field, std::optional<XhttpParams>>)
            names[i] = kNames<XhttpParams>;
        else if constexpr (std::is_same_v<Field, std::optional<WsParams>>)
            names[i] = kNames<WsParams>;
        else if constexpr (std::is_same_v<Field, std::optional<FragmentParams>>)
            names[i] = kNames<FragmentParams>;
    });
    return names;
}();

std::string jsonText(const Value &v)
{
    if (v.node)
        return v.node->dump();
    // Within the nesting bound: the text was read whole already.
    return OrderedJson::parse(v.text.begin(), v.text.end()).dump();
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

// Reads members from their slots by their rules. Every failure states what
// was expected; error texts name the JSON key, never a value.
class Rules {
public:
    const QString &error() const { return m_error; }

    bool text(std::string_view name, const Value &v, QString *out)
    {
        if (v.type == Value::Type::Absent)
            return fail(name, "is missing");
        if (v.type != Value::Type::String)
            return fail(name, "is not a string");
        *out = textOf(v.text);
        return true;
    }

    bool textOrEmpty(std::string_view name, const Value &v, QString *out)
    {
        if (v.type == Value::Type::Absent) {
            *out = QString(QLatin1String(""));
            return true;
        }
        return text(name, v, out);
    }

    bool optionalText(std::string_view name, const Value &v, std::optional<QString> *out)
    {
        if (v.absentOrNull()) {
            out->reset();
            return true;
        }
        if (v.type != Value::Type::String)
            return fail(name, "is neither a string nor null");
        *out = textOf(v.text);
        return true;
    }

    bool integer(std::string_view name, const Value &v, int *out)
    {
        if (v.type == Value::Type::Absent)
            return fail(name, "is missing");
        if (v.type == Value::Type::Unsigned) {
            if (v.number > std::uint64_t(std::numeric_limits<int>::max()))
                return fail(name, "is out of range");
            *out = int(v.number);
            return true;
        }
        if (v.type == Value::Type::Integer) {
            const auto n = std::int64_t(v.number);
            if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
                return fail(name, "is out of range");
            *out = int(n);
            return true;
        }
        return fail(name, "is not an integer");
    }

    bool optionalInteger(std::string_view name, const Value &v, std::optional<int> *out)
    {
        if (v.absentOrNull()) {
            out->reset();
            return true;
        }
        int n = 0;
        if (!integer(name, v, &n))
            return false;
        *out = n;
        return true;
    }

    bool fail(std::string_view name, const char *what)
    {
        if (m_error.isEmpty())
            m_error = QLatin1Char('"') + QLatin1String(name.data(), qsizetype(name.size())) + QStringLiteral("\" ") +
                      QLatin1String(what);
        return false;
    }

private:
    QString m_error;
};

// A transport record from its slot; none when the object cannot be read.
template <class T> std::optional<T> readTransport(const Slot &slot)
{
    if (slot.value.type != Value::Type::Object)
        return std::nullopt;
    Rules rules;
    T record;
    bool ok = true;
    storedform::forEachMember<T>([&](const auto &m, auto i) {
        if (!ok)
            return;
        if (m.rule == Rule::TextOrEmpty)
            ok = rules.textOrEmpty(m.name, slot.members[i], &(record.*m.field));
        else
            ok = rules.text(m.name, slot.members[i], &(record.*m.field));
    });
    if (!ok)
        return std::nullopt;
    return record;
}

QStringList textList(const std::vector<Value> &items)
{
    QStringList list;
    list.reserve(qsizetype(items.size()));
    for (const Value &item : items)
        list << elementText(item);
    return list;
}

} // namespace

QString textOf(std::string_view s)
{
    if (s.empty())
        return QString(QLatin1String(""));
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

template <class T> std::optional<T> transportFromSlot(const Slot &slot)
{
    return readTransport<T>(slot);
}
template std::optional<XhttpParams> transportFromSlot(const Slot &);
template std::optional<WsParams> transportFromSlot(const Slot &);
template std::optional<FragmentParams> transportFromSlot(const Slot &);

std::span<const std::string_view> transportNames(std::size_t entryMember)
{
    return kTransportNames[entryMember];
}

int indexIn(std::span<const std::string_view> names, std::string_view name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return int(i);
    return -1;
}

QString elementText(const Value &v)
{
    if (v.type == Value::Type::String)
        return textOf(v.text);
    return QString::fromStdString(jsonText(v));
}

bool debugWanted()
{
    return lcTovra().isDebugEnabled();
}

VlessStaticPtr entryFromSlots(const Slots<VlessStaticNew> &held, QStringList *lines)
{
    const bool wanted = debugWanted();
    const auto dropped = [&](const QString &error) {
        if (wanted)
            *lines << QStringLiteral("VlessStaticNew.fromJson: error=") + error;
        return VlessStaticPtr();
    };
    static const int kSni = storedform::memberIndex<VlessStaticNew>("sni");
    static const int kLink = storedform::memberIndex<VlessStaticNew>("staticLink");
    static const int kAddress = storedform::memberIndex<VlessStaticNew>("address");

    Rules rules;
    auto e = std::make_shared<VlessStaticNew>();
    // SNI first, recovered for entries stored before it was kept: from the
    // link, else from the address.
    std::optional<QString> sni;
    if (!rules.optionalText("sni", held[kSni].value, &sni))
        return dropped(rules.error());
    if (isNullOrEmpty(sni) && held[kLink].value.type == Value::Type::String)
        sni = sniFromLink(textOf(held[kLink].value.text));
    if (isNullOrEmpty(sni)) {
        std::optional<QString> address;
        if (!rules.optionalText("address", held[kAddress].value, &address))
            return dropped(rules.error());
        sni = address;
        if (wanted)
            *lines << QStringLiteral("VlessStaticNew.fromJson: sni not found in saved key, using address (") +
                          sni.value_or(QStringLiteral("null")) + QStringLiteral(") as fallback.");
    }
    if (isNullOrEmpty(sni)) {
        if (wanted)
            *lines << QStringLiteral("VlessStaticNew.fromJson: sni and address both missing, skipping.");
        return nullptr;
    }
    e->sni = *sni;

    bool ok = true;
    storedform::forEachMember<VlessStaticNew>([&](const auto &m, auto i) {
        if (!ok)
            return;
        const Slot &slot = held[i];
        auto &field = (*e).*m.field;
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, QString>) {
            if (m.rule == Rule::Sni)
                return; // read above
            if (m.rule == Rule::Security) {
                std::optional<QString> security;
                ok = rules.optionalText(m.name, slot.value, &security);
                field = security.value_or(QStringLiteral("reality"));
            } else {
                ok = rules.text(m.name, slot.value, &field);
            }
        } else if constexpr (std::is_same_v<Field, std::optional<QString>>) {
            ok = rules.optionalText(m.name, slot.value, &field);
        } else if constexpr (std::is_same_v<Field, int>) {
            ok = rules.integer(m.name, slot.value, &field);
        } else if constexpr (std::is_same_v<Field, std::optional<int>>) {
            ok = rules.optionalInteger(m.name, slot.value, &field);
        } else if constexpr (std::is_same_v<Field, std::optional<VlessLocationNew>>) {
            // An unknown (or differently spelt) country leaves the entry without one.
            if (slot.value.type == Value::Type::String)
                field = vlessLocationFromName(textOf(slot.value.text));
        } else if constexpr (std::is_same_v<Field, std::optional<QStringList>>) {
            if (slot.value.type == Value::Type::Array)
                field = textList(slot.items);
        } else if constexpr (std::is_same_v<Field, QStringList>) {
            if (slot.value.absentOrNull())
                return;
            if (slot.value.type != Value::Type::Array) {
                ok = rules.fail(m.name, "is not an array");
                return;
            }
            for (const Value &item : slot.items) {
                if (item.type != Value::Type::String) {
                    ok = rules.fail(m.name, "holds a value that is not a string");
                    return;
                }
            }
            field = textList(slot.items);
        } else {
            // A transport; a bad object clears that transport only.
            if (!slot.value.absentOrNull())
                field = readTransport<typename TransportOf<Field>::type>(slot);
        }
    });
    if (!ok)
        return dropped(rules.error());
    return e;
}

QString keyTitleForLines(const Value &title)
{
    return title.type == Value::Type::Absent ? QStringLiteral("null") : elementText(title);
}

QString keyLoadingLine(const QString &title, std::size_t count)
{
    return QStringLiteral("=== VpnKey \"") + title + QStringLiteral("\" loading (") + QString::number(count) +
           QStringLiteral(" statics) ===");
}

QString keyLoadedLine(const QString &title, std::size_t kept)
{
    return QStringLiteral("=== VpnKey \"") + title + QStringLiteral("\" loaded: ") + QString::number(kept) +
           QStringLiteral(" statics kept ===");
}

VpnKeyPtr keyFromSlots(const Slots<VpnKeyNew> &held, QStringList *lines)
{
    const bool wanted = debugWanted();
    const Value &statics = held[kKeyEntries].value;
    if (!statics.absentOrNull() && statics.type != Value::Type::Array) {
        if (wanted)
            *lines << QStringLiteral("VpnKeyNew.fromJson: error=\"vlessStatics\" is not an array");
        return nullptr;
    }
    auto key = std::make_shared<VpnKeyNew>();
    Rules rules;
    bool ok = true;
    storedform::forEachMember<VpnKeyNew>([&](const auto &m, auto i) {
        if (!ok)
            return;
        auto &field = (*key).*m.field;
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, QString>)
            ok = rules.text(m.name, held[i].value, &field);
        else if constexpr (std::is_same_v<Field, std::optional<QString>>)
            ok = rules.optionalText(m.name, held[i].value, &field);
    });
    if (!ok) {
        if (wanted)
            *lines << QStringLiteral("VpnKeyNew.fromJson: error=") + rules.error();
        return nullptr;
    }
    return key;
}

} // namespace storedrules

} // namespace tovra
