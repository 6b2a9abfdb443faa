// The records' readers from the JSON library's tree (fromJson()), by the
// rules of tolerant loading (stored_key_rules.h), and the legacy key list.

#include "keys/stored_key_rules.h"

#include "core/debug.h"

#include <nlohmann/json.hpp>

namespace tovra {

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
    return transportFromSlot<T>(slot);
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
    const auto valueAt = [&json](const char *name) {
        const auto it = json.find(name);
        return it == json.end() ? Value() : valueOf(*it);
    };
    VpnKey k;
    const Value title = valueAt("title");
    const Value access = valueAt("access");
    if (title.type != Value::Type::String || access.type != Value::Type::String)
        return std::nullopt;
    k.title = textOf(title.text);
    k.access = textOf(access.text);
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
