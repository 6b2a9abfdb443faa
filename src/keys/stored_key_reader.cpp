// Reading the stored key list (the JSON array kept under "vpn-keys-new").
//
// The list's outline (its elements, a key's members, a key's entries) is
// found in the text without parsing it (stored_list_text.h); each part is
// then read on its own with simdjson's On-Demand parser, so that no parser
// buffer is larger than one part. At start each key's own members are read
// and every value of its entries is visited (a key holding anything that the
// JSON library would refuse, or nesting past the bound, is not a readable
// key); the entries themselves stay text until they are needed.

#include "keys/stored_key_rules.h"
#include "keys/stored_list_text.h"
#include "keys/vpn_key.h"

#include "core/debug.h"

#include <simdjson.h>

#include <string>

namespace tovra {

namespace {

using namespace storedrules;
namespace od = simdjson::ondemand;
using storedform::Rule;

// Nesting of the parts: the list (1), a key (2), its members (3), an entry (4).
constexpr int kKeyMemberDepth = 3;
constexpr int kEntryDepth = 4;

const QString kUnreadableKey = QStringLiteral("VpnKeyNew.fromJson: error=the key's text cannot be read");
const QString kUnreadableEntry = QStringLiteral("VlessStaticNew.fromJson: error=the entry's text cannot be read");

// Reads one part of the stored text at a time, as the one element of an
// array (so that any value, a scalar too, is read alike).
class PartReader {
public:
    // Calls `read` with the part's value; false when the part is not one
    // JSON value or `read` fails.
    template <class Read> bool read(std::string_view part, Read &&read)
    {
        m_buffer.assign(1, '[');
        m_buffer.append(part);
        m_buffer += ']';
        m_length = m_buffer.size();
        m_buffer.append(simdjson::SIMDJSON_PADDING, '\0');
        od::array array;
        if (m_parser.iterate(simdjson::padded_string_view(m_buffer.data(), m_length, m_buffer.size())).get(m_doc) ||
            m_doc.get_array().get(array))
            return false;
        int count = 0;
        for (auto element : array) {
            od::value v;
            if (count++ || element.get(v) || !read(v))
                return false;
        }
        return count == 1 && m_doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
    }

    // A member name's text, unescaped.
    bool name(std::string_view token, std::string *out)
    {
        return read(token, [out](od::value v) {
            std::string_view s;
            if (v.get_string().get(s))
                return false;
            out->assign(s);
            return true;
        });
    }

    // Visits a value whole; false on any error or past the nesting bound.
    bool skip(od::value v, int depth)
    {
        od::json_type type;
        if (v.type().get(type))
            return false;
        switch (type) {
        case od::json_type::array: {
            od::array a;
            if (depth > kMaxStoredNesting || v.get_array().get(a))
                return false;
            for (auto item : a) {
                od::value x;
                if (item.get(x) || !skip(x, depth + 1))
                    return false;
            }
            return true;
        }
        case od::json_type::object: {
            od::object o;
            if (depth > kMaxStoredNesting || v.get_object().get(o))
                return false;
            for (auto field : o) {
                std::string_view name;
                od::value x;
                if (field.unescaped_key().get(name) || field.value().get(x) || !skip(x, depth + 1))
                    return false;
            }
            return true;
        }
        default: {
            Value ignored;
            return readScalar(v, type, ignored);
        }
        }
    }

    // Any value into a slot's value: scalars as they are, containers visited
    // whole, with their JSON text kept when `keepText`.
    bool readValue(od::value v, int depth, Value &out, bool keepText)
    {
        od::json_type type;
        if (v.type().get(type))
            return false;
        if (type != od::json_type::array && type != od::json_type::object)
            return readScalar(v, type, out);
        out.type = type == od::json_type::array ? Value::Type::Array : Value::Type::Object;
        const char *start = keepText ? v.raw_json_token().data() : nullptr;
        if (!skip(v, depth))
            return false;
        if (keepText) {
            const char *end = nullptr;
            if (m_doc.current_location().get(end))
                end = m_buffer.data() + m_length - 1; // the closing bracket around the part
            out.text = withoutTrailingSpace(std::string_view(start, std::size_t(end - start)));
        }
        return true;
    }

    // An entry; `*entry` stays null when it is dropped (with its debug line).
    bool readEntry(od::value v, VlessStaticPtr *entry, QStringList *lines)
    {
        od::json_type type;
        if (v.type().get(type))
            return false;
        if (type != od::json_type::object) {
            if (debugWanted())
                *lines << QStringLiteral("VlessStaticNew.fromJson: error=the entry is not an object");
            return skip(v, kEntryDepth);
        }
        od::object o;
        if (v.get_object().get(o))
            return false;
        for (Slot &s : m_entry)
            s.reset();
        int hint = 0;
        for (auto field : o) {
            std::string_view name;
            od::value x;
            if (field.unescaped_key().get(name) || field.value().get(x))
                return false;
            const int i = storedform::memberIndex<VlessStaticNew>(name, hint);
            if (i < 0) {
                if (!skip(x, kEntryDepth + 1))
                    return false;
                continue;
            }
            hint = i + 1;
            Slot &slot = m_entry[std::size_t(i)];
            slot.reset(); // the last of equal names holds
            bool ok;
            switch (kRules<VlessStaticNew>[std::size_t(i)]) {
            case Rule::Transport:
                ok = readTransport(x, slot, transportNames(std::size_t(i)));
                break;
            case Rule::TextList:
            case Rule::AnyTextList:
                ok = readList(x, slot);
                break;
            default:
                ok = readValue(x, kEntryDepth + 1, slot.value, false);
            }
            if (!ok)
                return false;
        }
        *entry = entryFromSlots(m_entry, lines);
        return true;
    }

private:
    static std::string_view withoutTrailingSpace(std::string_view t)
    {
        while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t'))
            t.remove_suffix(1);
        return t;
    }

    bool readScalar(od::value v, od::json_type type, Value &out)
    {
        switch (type) {
        case od::json_type::string:
            out.type = Value::Type::String;
            return !v.get_string().get(out.text);
        case od::json_type::number:
            return readNumber(v, out);
        case od::json_type::boolean: {
            bool b;
            out.type = Value::Type::Boolean;
            out.text = withoutTrailingSpace(v.raw_json_token());
            return !v.get_bool().get(b);
        }
        case od::json_type::null: {
            bool isNull = false;
            out.type = Value::Type::Null;
            out.text = withoutTrailingSpace(v.raw_json_token());
            return !v.is_null().get(isNull) && isNull;
        }
        default:
            return false;
        }
    }

    // Numbers are told apart as the JSON library does: integers that fit 64
    // bits (unsigned unless negative), everything else floating point; a
    // number beyond double fails.
    bool readNumber(od::value v, Value &out)
    {
        out.text = withoutTrailingSpace(v.raw_json_token());
        od::number_type type;
        if (v.get_number_type().get(type))
            return false;
        if (type != od::number_type::floating_point_number) {
            od::number n;
            if (!v.get_number().get(n)) {
                if (n.is_uint64()) {
                    out.type = Value::Type::Unsigned;
                    out.number = n.get_uint64();
                    return true;
                }
                if (n.is_int64()) {
                    out.type = out.text.starts_with('-') ? Value::Type::Integer : Value::Type::Unsigned;
                    out.number = std::uint64_t(n.get_int64());
                    return true;
                }
            }
        }
        double d;
        out.type = Value::Type::Float;
        return !v.get_double().get(d);
    }

    // A list member: its elements, each with its text when not a string.
    bool readList(od::value v, Slot &slot)
    {
        od::json_type type;
        if (v.type().get(type))
            return false;
        if (type != od::json_type::array)
            return readValue(v, kEntryDepth + 1, slot.value, false);
        od::array a;
        if (v.get_array().get(a))
            return false;
        slot.value.type = Value::Type::Array;
        for (auto item : a) {
            od::value x;
            Value element;
            if (item.get(x) || !readValue(x, kEntryDepth + 2, element, true))
                return false;
            slot.items.push_back(element);
        }
        return true;
    }

    // A transport member: its object's members by name.
    bool readTransport(od::value v, Slot &slot, std::span<const std::string_view> names)
    {
        od::json_type type;
        if (v.type().get(type))
            return false;
        if (type != od::json_type::object)
            return readValue(v, kEntryDepth + 1, slot.value, false);
        od::object o;
        if (v.get_object().get(o))
            return false;
        slot.value.type = Value::Type::Object;
        for (auto field : o) {
            std::string_view name;
            od::value x;
            if (field.unescaped_key().get(name) || field.value().get(x))
                return false;
            const int i = indexIn(names, name);
            Value ignored;
            if (!readValue(x, kEntryDepth + 2, i >= 0 ? slot.members[std::size_t(i)] : ignored, false))
                return false;
        }
        return true;
    }

    std::string m_buffer;
    std::size_t m_length = 0;
    od::parser m_parser;
    od::document m_doc;
    Slots<VlessStaticNew> m_entry;
};

StoredText partOf(const QByteArray &whole, std::string_view part)
{
    return {whole, qsizetype(part.data() - whole.constData()), qsizetype(part.size())};
}

// A key at start: its own members read, its entries checked and left as
// text; null when it is not a readable key (with its debug line).
VpnKeyPtr readKey(PartReader &reader, const QByteArray &whole, std::string_view element, QStringList *lines)
{
    if (!element.starts_with('{')) {
        const bool valid = reader.read(element, [&reader](od::value v) { return reader.skip(v, kKeyMemberDepth - 1); });
        if (debugWanted())
            *lines << (valid ? QStringLiteral("VpnKeyNew.fromJson: error=the key is not an object") : kUnreadableKey);
        return nullptr;
    }
    Slots<VpnKeyNew> held;
    std::string_view entries;
    std::size_t count = 0;
    std::string name;
    const bool readable = storedtext::forEachMember(element, [&](std::string_view token, std::string_view value) {
        if (!reader.name(token, &name))
            return false;
        const int i = storedform::memberIndex<VpnKeyNew>(name);
        if (i < 0)
            return reader.read(value, [&reader](od::value v) { return reader.skip(v, kKeyMemberDepth); });
        Slot &slot = held[std::size_t(i)];
        slot.reset();
        if (i == kKeyEntries) {
            entries = {};
            count = 0;
            if (value.starts_with('[')) {
                slot.value.type = Value::Type::Array;
                entries = value;
                return storedtext::forEachElement(value, [&](std::string_view entry) {
                    ++count;
                    return reader.read(entry, [&reader](od::value v) { return reader.skip(v, kEntryDepth); });
                });
            }
        }
        if (!reader.read(value, [&](od::value v) { return reader.readValue(v, kKeyMemberDepth, slot.value, true); }))
            return false;
        slot.keepText();
        return true;
    });
    if (!readable) {
        if (debugWanted())
            *lines << kUnreadableKey;
        return nullptr;
    }
    VpnKeyPtr key = keyFromSlots(held, lines);
    if (!key)
        return nullptr;
    auto stored = std::make_shared<StoredEntries>();
    if (!entries.empty())
        stored->text = partOf(whole, entries);
    stored->keyTitle = key->title;
    stored->count = count;
    key->vlessStatics = VlessStatics(stored);
    key->stored = std::make_shared<StoredKey>(
        StoredKey{partOf(whole, element), key->id, key->title, key->subscriptionLink, std::move(stored)});
    return key;
}

} // namespace

std::optional<StoredKeyList> readStoredKeys(const QByteArray &utf8)
{
    std::string_view text(utf8.constData(), std::size_t(utf8.size()));
    // A UTF-8 byte-order mark at the start is skipped, as the JSON library does.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (!simdjson::validate_utf8(text.data(), text.size()))
        return std::nullopt;
    PartReader reader;
    StoredKeyList list;
    // The lines only once the whole list is read: a list refused half-way
    // loads nothing, and writes none.
    QStringList lines;
    const bool isList = storedtext::forEachElement(text, [&](std::string_view element) {
        if (VpnKeyPtr key = readKey(reader, utf8, element, &lines))
            list.keys.push_back(std::move(key));
        else
            list.unreadable.push_back(partOf(utf8, element));
        return true;
    });
    if (!isList)
        return std::nullopt;
    for (const QString &line : std::as_const(lines))
        TDEBUG() << line;
    return list;
}

std::optional<std::vector<VpnKeyPtr>> readStoredKeyList(const QByteArray &utf8)
{
    std::optional<StoredKeyList> list = readStoredKeys(utf8);
    if (!list)
        return std::nullopt;
    for (const VpnKeyPtr &key : list->keys)
        (void)key->vlessStatics.size();
    return std::move(list->keys);
}

std::size_t readStoredEntries(const StoredEntries &stored, const std::function<void(VlessStaticPtr)> &take)
{
    const bool wanted = debugWanted();
    if (wanted)
        TDEBUG() << keyLoadingLine(stored.keyTitle, stored.count);
    PartReader reader;
    QStringList lines;
    std::size_t kept = 0;
    if (stored.text.size) {
        storedtext::forEachElement(stored.text.view(), [&](std::string_view element) {
            VlessStaticPtr entry;
            // Checked at start: a failure here would be a changed text.
            if (!reader.read(element, [&](od::value v) { return reader.readEntry(v, &entry, &lines); }) && wanted)
                lines << kUnreadableEntry;
            for (const QString &line : std::as_const(lines))
                TDEBUG() << line;
            lines.clear();
            if (entry) {
                take(std::move(entry));
                ++kept;
            }
            return true;
        });
    }
    if (wanted)
        TDEBUG() << keyLoadedLine(stored.keyTitle, kept);
    return kept;
}

// ---- the entries of a key read from the stored list ----

VlessStatics::List &VlessStatics::read() const
{
    if (m_stored && !m_read) {
        m_read = true;
        m_entries.clear();
        m_entries.reserve(m_stored->count);
        readStoredEntries(*m_stored, [this](VlessStaticPtr e) { m_entries.push_back(std::move(e)); });
        m_asRead = m_entries;
    }
    return m_entries;
}

const StoredEntries *VlessStatics::unchangedStoredForm() const
{
    if (!m_stored || (m_read && m_entries != m_asRead))
        return nullptr;
    return m_stored.get();
}

void VlessStatics::replaceStoredForm(std::shared_ptr<const StoredEntries> moved)
{
    m_stored = std::move(moved);
}

const StoredText *VpnKeyNew::unchangedStoredText() const
{
    if (!stored || id != stored->id || title != stored->title || subscriptionLink != stored->subscriptionLink ||
        vlessStatics.unchangedStoredForm() != stored->entries.get())
        return nullptr;
    return &stored->text;
}

void VpnKeyNew::moveStoredText(const VpnKeyNew &written, const QByteArray &text, qsizetype at, qsizetype size,
                               qsizetype entriesAt)
{
    if (!stored)
        return;
    const std::shared_ptr<const StoredEntries> before = stored->entries;
    std::shared_ptr<const StoredEntries> entries = before;
    if (before->text.size) {
        auto moved = std::make_shared<StoredEntries>(*before);
        moved->text = before->text.movedTo(text, entriesAt);
        if (vlessStatics.unchangedStoredForm() == before.get())
            vlessStatics.replaceStoredForm(moved);
        entries = std::move(moved);
    }
    stored = std::make_shared<StoredKey>(
        StoredKey{StoredText{text, at, size}, written.id, written.title, written.subscriptionLink, std::move(entries)});
}

} // namespace tovra
