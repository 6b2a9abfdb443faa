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

template <class Record>
constexpr auto kNames = [] {
    std::array<std::string_view, storedform::kMemberCount<Record>> names{};
    storedform::forEachMember<Record>([&names](const auto &m, auto i) { names[i] = m.name; });
    return names;
}();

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

// A stored text as a string; an empty one is empty, not null.
QString textOf(std::string_view s)
{
    if (s.empty())
        return QString(QLatin1String(""));
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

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

// ---- the records from the library's tree ----

namespace {

using namespace storedrules;

Value valueOf(const OrderedJson &j)
{
    Value v;
    v.node = &j;
    switch (j.type()) {
    case nlohmann::json::value_t::null:
        v.type = Value::Type::Null;
        break;
    case nlohmann::json::value_t::boolean:
        v.type = Value::Type::Boolean;
        break;
    case nlohmann::json::value_t::string:
        v.type = Value::Type::String;
        v.text = j.get_ref<const std::string &>();
        break;
    case nlohmann::json::value_t::number_unsigned:
        v.type = Value::Type::Unsigned;
        v.number = j.get<std::uint64_t>();
        break;
    case nlohmann::json::value_t::number_integer:
        v.type = Value::Type::Integer;
        v.number = std::uint64_t(j.get<std::int64_t>());
        break;
    case nlohmann::json::value_t::array:
        v.type = Value::Type::Array;
        break;
    case nlohmann::json::value_t::object:
        v.type = Value::Type::Object;
        break;
    default:
        v.type = Value::Type::Float;
    }
    return v;
}

void fillSlot(Slot &slot, const OrderedJson &j, std::span<const std::string_view> names)
{
    slot.value = valueOf(j);
    if (j.is_array()) {
        for (const OrderedJson &item : j)
            slot.items.push_back(valueOf(item));
    } else if (j.is_object() && !names.empty()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            if (const int i = indexIn(names, it.key()); i >= 0)
                slot.members[std::size_t(i)] = valueOf(it.value());
    }
}

VlessStaticPtr entryFromTree(const OrderedJson &json, QStringList *lines)
{
    if (!json.is_object()) {
        if (debugWanted())
            *lines << QStringLiteral("VlessStaticNew.fromJson: error=the entry is not an object");
        return nullptr;
    }
    Slots<VlessStaticNew> held;
    for (auto it = json.begin(); it != json.end(); ++it)
        if (const int i = storedform::memberIndex<VlessStaticNew>(it.key()); i >= 0)
            fillSlot(held[std::size_t(i)], it.value(), transportNames(std::size_t(i)));
    return entryFromSlots(held, lines);
}

void writeLines(const QStringList &lines)
{
    for (const QString &line : lines)
        TDEBUG() << line;
}

template <class T> std::optional<T> transportFromTree(const OrderedJson &json)
{
    Slot slot;
    static constexpr auto names = kNames<T>;
    fillSlot(slot, json, names);
    return readTransport<T>(slot);
}

// Counts nesting for the JSON library's event parser and stops it past the
// bound.
class NestingCheck : public nlohmann::json_sax<OrderedJson> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return ++m_depth <= kMaxStoredNesting; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return --m_depth, true; }
    bool start_array(std::size_t) override { return ++m_depth <= kMaxStoredNesting; }
    bool end_array() override { return --m_depth, true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    int m_depth = 0;
};

} // namespace

std::optional<XhttpParams> XhttpParams::fromJson(const OrderedJson &json)
{
    return transportFromTree<XhttpParams>(json);
}

std::optional<WsParams> WsParams::fromJson(const OrderedJson &json)
{
    return transportFromTree<WsParams>(json);
}

std::optional<FragmentParams> FragmentParams::fromJson(const OrderedJson &json)
{
    return transportFromTree<FragmentParams>(json);
}

std::shared_ptr<VlessStaticNew> VlessStaticNew::fromJson(const OrderedJson &json)
{
    QStringList lines;
    VlessStaticPtr e = entryFromTree(json, &lines);
    writeLines(lines);
    return e;
}

std::shared_ptr<VpnKeyNew> VpnKeyNew::fromJson(const OrderedJson &json)
{
    QStringList lines;
    if (!json.is_object()) {
        if (debugWanted())
            TDEBUG() << "VpnKeyNew.fromJson: error=the key is not an object";
        return nullptr;
    }
    Slots<VpnKeyNew> held;
    for (auto it = json.begin(); it != json.end(); ++it)
        if (const int i = storedform::memberIndex<VpnKeyNew>(it.key()); i >= 0)
            held[std::size_t(i)].value = valueOf(it.value());
    // The entries first, between the loading lines; then the key's own members.
    std::vector<VlessStaticPtr> entries;
    const auto statics = json.find("vlessStatics");
    const bool isArray = statics != json.end() && statics->is_array();
    const QString title = debugWanted() ? keyTitleForLines(held[kKeyTitle].value) : QString();
    if (debugWanted())
        lines << keyLoadingLine(title, isArray ? statics->size() : 0);
    const Value &staticsValue = held[kKeyEntries].value;
    if (staticsValue.absentOrNull() || isArray) {
        if (isArray)
            for (const OrderedJson &element : *statics)
                if (VlessStaticPtr e = entryFromTree(element, &lines))
                    entries.push_back(std::move(e));
        if (debugWanted())
            lines << keyLoadedLine(title, entries.size());
    }
    VpnKeyPtr key = keyFromSlots(held, &lines);
    writeLines(lines);
    if (key)
        key->vlessStatics = std::move(entries);
    return key;
}

std::optional<std::vector<std::optional<VpnKey>>> readLegacyKeyList(const QByteArray &utf8)
{
    const std::string_view text(utf8.constData(), std::size_t(utf8.size()));
    NestingCheck check;
    if (!OrderedJson::sax_parse(text.begin(), text.end(), &check, nlohmann::detail::input_format_t::json, true))
        return std::nullopt;
    const OrderedJson list = OrderedJson::parse(text.begin(), text.end(), nullptr, false);
    if (list.is_discarded() || !list.is_array())
        return std::nullopt;
    std::vector<std::optional<VpnKey>> keys;
    for (const OrderedJson &element : list)
        keys.push_back(VpnKey::fromJson(element));
    return keys;
}

std::optional<VpnKey> VpnKey::fromJson(const OrderedJson &json)
{
    if (!json.is_object())
        return std::nullopt;
    Rules rules;
    const auto valueAt = [&json](const char *name) {
        const auto it = json.find(name);
        return it == json.end() ? Value() : valueOf(*it);
    };
    VpnKey k;
    if (!rules.text("title", valueAt("title"), &k.title) || !rules.text("access", valueAt("access"), &k.access))
        return std::nullopt;
    // The other members are read when they have their type and are otherwise
    // left out: only "title", "access" and "base64" are used, and a stray
    // value must not cost the user the key.
    const auto optional = [&](const char *name) -> std::optional<QString> {
        const Value v = valueAt(name);
        if (v.type != Value::Type::String)
            return std::nullopt;
        return textOf(v.text);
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
