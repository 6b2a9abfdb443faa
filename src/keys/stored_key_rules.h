#pragma once

// The rules by which stored records are read back (tolerant loading), from
// either source: the JSON library's tree (the records' fromJson()) or the
// stored list's text (stored_key_reader.cpp). A stored object's members are
// first gathered into slots, one per described member (the last of equal
// names holds); the rules then read the records from the slots alone.

#include "keys/stored_form.h"
#include "keys/vpn_key.h"

#include <QStringList>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::storedrules {

// One stored value.
struct Value {
    enum class Type : std::uint8_t { Absent, Null, Boolean, String, Unsigned, Integer, Float, Array, Object };
    Type type = Type::Absent;
    // String: its UTF-8 text. Other values read from the stored text: their
    // JSON text where it may be shown (an element turned to text).
    std::string_view text;
    std::uint64_t number = 0;          // Unsigned as it is, Integer as two's complement
    const OrderedJson *node = nullptr; // read from the library's tree: the value

    bool absentOrNull() const { return type == Type::Absent || type == Type::Null; }
};

// What a member's slot holds: the value, and for a transport object its
// members, for a list its elements.
struct Slot {
    Value value;
    std::array<Value, 3> members;
    std::vector<Value> items;
    // The value's text, when it must outlive the parser that read it.
    std::string kept;

    void reset()
    {
        value = {};
        members = {};
        items.clear();
    }
    void keepText()
    {
        kept.assign(value.text);
        value.text = kept;
    }
};

template <class Record> using Slots = std::array<Slot, storedform::kMemberCount<Record>>;

// The rule of each member by member index.
template <class Record>
constexpr auto kRules = [] {
    std::array<storedform::Rule, storedform::kMemberCount<Record>> rules{};
    storedform::forEachMember<Record>([&rules](const auto &m, auto i) { rules[i] = m.rule; });
    return rules;
}();

// The member names of each record by member index.
template <class Record>
constexpr auto kNames = [] {
    std::array<std::string_view, storedform::kMemberCount<Record>> names{};
    storedform::forEachMember<Record>([&names](const auto &m, auto i) { names[i] = m.name; });
    return names;
}();

// A stored text as a string; an empty one is empty, not null.
QString textOf(std::string_view s);

// A transport record (XhttpParams, WsParams, FragmentParams) from its
// slot; none when the object cannot be read.
template <class T> std::optional<T> transportFromSlot(const Slot &slot);

// Entry member index -> the member names of its transport record (empty
// for other members).
std::span<const std::string_view> transportNames(std::size_t entryMember);
int indexIn(std::span<const std::string_view> names, std::string_view name);

// A value as text: a string's own text, any other value its compact JSON
// text as the JSON library writes it.
QString elementText(const Value &v);

// False when nobody would see a debug line: callers then skip making it.
bool debugWanted();

// An entry from its slots; null when it is dropped (with its debug line in `lines`).
VlessStaticPtr entryFromSlots(const Slots<VlessStaticNew> &slots, QStringList *lines);

// The members of a key other than its entries, and whether its
// "vlessStatics" is an array (or absent or null): the key, or null with
// the error line in `lines` when it is dropped. Its entries are left empty.
VpnKeyPtr keyFromSlots(const Slots<VpnKeyNew> &slots, QStringList *lines);

// The loading lines of a key around its entries' lines.
QString keyLoadingLine(const QString &title, std::size_t count);
QString keyLoadedLine(const QString &title, std::size_t kept);
// The title as the loading lines show it ("null" when absent).
QString keyTitleForLines(const Value &title);

inline const int kKeyEntries = storedform::memberIndex<VpnKeyNew>("vlessStatics");
inline const int kKeyTitle = storedform::memberIndex<VpnKeyNew>("title");

} // namespace tovra::storedrules
