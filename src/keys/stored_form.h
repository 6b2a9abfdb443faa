#pragma once

// The stored form of the key records, described once: for each record the
// JSON members in their stored order, the field each one holds and the rule
// by which a stored value is read back. toJson(), the stored list's writer
// and both readers (the library's tree and the stored list) all walk these
// descriptions, so a member cannot be added to one of them and forgotten in
// another.

#include "keys/vpn_key.h"

#include <cstdint>
#include <string_view>
#include <tuple>

namespace tovra::storedform {

// How a stored value is read back. Every member is always written (none as
// null).
enum class Rule : std::uint8_t {
    Text,            // a string; anything else, or none, fails the record
    TextOrEmpty,     // a string, "" when absent; anything else fails the record
    OptionalText,    // a string or null; absent is null; anything else fails
    Sni,             // a string or null; when null or empty it is recovered from the link or the address
    Security,        // a string or null; null or absent is "reality"; anything else fails
    Integer,         // an integer within int; anything else, or none, fails
    OptionalInteger, // an integer within int or null; absent is null; anything else fails
    Location,        // a country's display name; anything else (or an unknown name) is none
    Transport,       // the transport's object or null; an object it cannot read makes it none
    TextList,        // an array of strings; absent or null is empty; anything else fails
    AnyTextList,     // an array, each element read as text (others as their JSON text); anything else is none
    Entries,         // the key's entries: an array or null (absent is empty); anything else fails the key
};

template <class Record, class Field> struct Member {
    std::string_view name;
    Field Record::*field;
    Rule rule;
};

template <class Record, class Field>
constexpr Member<Record, Field> member(std::string_view name, Field Record::*field, Rule rule)
{
    return {name, field, rule};
}

// The members of each record, in their stored order.
template <class Record> struct Members;

template <> struct Members<XhttpParams> {
    static constexpr auto list = std::tuple{
        member("mode", &XhttpParams::mode, Rule::Text),
        member("path", &XhttpParams::path, Rule::Text),
    };
};

template <> struct Members<WsParams> {
    static constexpr auto list = std::tuple{
        member("path", &WsParams::path, Rule::TextOrEmpty),
        member("host", &WsParams::host, Rule::TextOrEmpty),
    };
};

template <> struct Members<FragmentParams> {
    static constexpr auto list = std::tuple{
        member("packets", &FragmentParams::packets, Rule::Text),
        member("lenght", &FragmentParams::length, Rule::Text), // spelt so in the stored form
        member("interval", &FragmentParams::interval, Rule::Text),
    };
};

template <> struct Members<VlessStaticNew> {
    static constexpr auto list = std::tuple{
        member("staticLink", &VlessStaticNew::staticLink, Rule::Text),
        member("tag", &VlessStaticNew::tag, Rule::Text),
        member("title", &VlessStaticNew::title, Rule::Text),
        member("location", &VlessStaticNew::location, Rule::Location),
        member("address", &VlessStaticNew::address, Rule::Text),
        member("port", &VlessStaticNew::port, Rule::Integer),
        member("uuid", &VlessStaticNew::uuid, Rule::Text),
        member("sni", &VlessStaticNew::sni, Rule::Sni),
        member("security", &VlessStaticNew::security, Rule::Security),
        member("publicKey", &VlessStaticNew::publicKey, Rule::OptionalText),
        member("shortId", &VlessStaticNew::shortId, Rule::OptionalText),
        member("fingerprint", &VlessStaticNew::fingerprint, Rule::Text),
        member("flow", &VlessStaticNew::flow, Rule::OptionalText),
        member("type", &VlessStaticNew::type, Rule::Text),
        member("xhttpParams", &VlessStaticNew::xhttpParams, Rule::Transport),
        member("wsParams", &VlessStaticNew::wsParams, Rule::Transport),
        member("alpn", &VlessStaticNew::alpn, Rule::AnyTextList),
        member("fragmentParams", &VlessStaticNew::fragmentParams, Rule::Transport),
        member("muxConcurrency", &VlessStaticNew::muxConcurrency, Rule::OptionalInteger),
        member("tags", &VlessStaticNew::tags, Rule::TextList),
    };
};

template <> struct Members<VpnKeyNew> {
    static constexpr auto list = std::tuple{
        member("id", &VpnKeyNew::id, Rule::Text),
        member("title", &VpnKeyNew::title, Rule::Text),
        member("subscriptionLink", &VpnKeyNew::subscriptionLink, Rule::OptionalText),
        member("vlessStatics", &VpnKeyNew::vlessStatics, Rule::Entries),
    };
};

template <class Record> constexpr std::size_t kMemberCount = std::tuple_size_v<decltype(Members<Record>::list)>;

// Calls f(member, index) for each member of Record in stored order.
template <class Record, class F> constexpr void forEachMember(F &&f)
{
    [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        (f(std::get<I>(Members<Record>::list), std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<kMemberCount<Record>>{});
}

// The index of the member called `name`, or -1. `hint` is tried first (the
// member after the last one found: stored members mostly come in order).
template <class Record> int memberIndex(std::string_view name, int hint = 0)
{
    static constexpr auto names = [] {
        std::array<std::string_view, kMemberCount<Record>> n{};
        forEachMember<Record>([&n](const auto &m, auto i) { n[i] = m.name; });
        return n;
    }();
    const int count = int(names.size());
    for (int k = 0; k < count; ++k) {
        const int i = (hint + k) % count;
        if (names[std::size_t(i)] == name)
            return i;
    }
    return -1;
}

} // namespace tovra::storedform
