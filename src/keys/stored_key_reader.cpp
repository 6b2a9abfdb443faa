// Reading stored keys: the record readers (VpnKeyNew::fromJson and the rest)
// and the stored key list, by one set of rules. A stored object's members
// are first gathered into slots, one per described member (the last of equal
// names holds), from either the JSON library's tree or the stored list's
// text; the rules then read the records from the slots alone.
//
// The stored list is read with simdjson's On-Demand parser, without a tree
// of the whole text: a first pass finds each key's text, then the keys are
// read one at a time, those of a long list on two threads. Every value of the text is
// visited, so that a text the JSON library would refuse anywhere (a syntax
// error, malformed UTF-8, a lone surrogate, a number beyond double) is
// refused as a whole here too.

#include "keys/stored_form.h"
#include "keys/vpn_key.h"

#include "core/debug.h"
#include "keys/link_uri.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

namespace tovra {

namespace {

using storedform::Rule;
namespace od = simdjson::ondemand;

// ---- one stored value, from either source ----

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

// A value as text: a string's own text, any other value its compact JSON
// text as the JSON library writes it.
std::string jsonText(const Value &v)
{
    if (v.node)
        return v.node->dump();
    // Within the nesting bound: the text was read whole already.
    return OrderedJson::parse(v.text.begin(), v.text.end()).dump();
}

// What a member's slot holds: the value, and for a transport object its
// members, for a list its elements.
struct Slot {
    Value value;
    std::array<Value, 3> members;
    std::vector<Value> items;

    void reset()
    {
        value = {};
        members = {};
        items.clear();
    }
};

template <class Record> using Slots = std::array<Slot, storedform::kMemberCount<Record>>;

// The rule of each member, and for transports the names of their members,
// by member index.
template <class Record>
constexpr auto kRules = [] {
    std::array<Rule, storedform::kMemberCount<Record>> rules{};
    storedform::forEachMember<Record>([&rules](const auto &m, auto i) { rules[i] = m.rule; });
    return rules;
}();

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

// Entry member index -> the member names of its transport record (empty
// for other members).
const auto kTransportNames = [] {
    std::array<std::span<const std::string_view>, storedform::kMemberCount<VlessStaticNew>> names{};
    storedform::forEachMember<VlessStaticNew>([&names](const auto &m, auto i) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m.field)>, std::optional<XhttpParams> VlessStaticNew::*>)
            names[i] = kNames<XhttpParams>;
        else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m.field)>, std::optional<WsParams> VlessStaticNew::*>)
            names[i] = kNames<WsParams>;
        else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(m.field)>,
                                          std::optional<FragmentParams> VlessStaticNew::*>)
            names[i] = kNames<FragmentParams>;
    });
    return names;
}();

int indexIn(std::span<const std::string_view> names, std::string_view name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return int(i);
    return -1;
}

// ---- texts ----

// Turns stored UTF-8 into QStrings. Short ASCII texts recur from entry to
// entry (security, fingerprint, transport, alpn, tags): those share one
// QString. The other texts of one entry (its link, tag, title, address, user
// id) can be placed in one block, a pool opened for the entry: each is a
// QString of its own over a part of the block, which the block's reference
// count keeps alive, so that an entry costs one allocation for its texts
// instead of one per text. Each part ends with a 0, as every QString's data
// does; a change to a part copies it first, as to any shared QString.
class Texts {
public:
    QString operator()(std::string_view s)
    {
        if (s.empty())
            return QString(QLatin1String(""));
        if (s.size() > kSharedLength)
            return make(s, isAscii(s));
        Shared *const shared = sharedSlot(s);
        if (!shared)
            return make(s, false);
        Shared &slot = *shared;
        if (!slot.holds(s)) {
            const char16_t *const poolBefore = m_poolNext;
            slot.value = make(s, true);
            slot.block = m_poolNext != poolBefore ? poolBlock() : nullptr;
            slot.length = s.size();
            std::memcpy(slot.bytes, s.data(), s.size());
        } else if (slot.block && slot.block != poolBlock()) {
            // Met again in another entry: the text recurs, and is shared from
            // here on in memory of its own, not in the block of the entry it
            // was first met in (which would then live as long as any of them).
            slot.value = QString::fromLatin1(s.data(), qsizetype(s.size()));
            slot.block = nullptr;
        }
        return slot.value;
    }

    // The UTF-16 units a pool needs for `s`: none when it would be shared.
    std::size_t poolUnits(std::string_view s)
    {
        if (s.empty())
            return 0;
        if (const Shared *slot = s.size() <= kSharedLength ? sharedSlot(s) : nullptr; slot && slot->holds(s))
            return 0;
        return s.size() + 1; // UTF-8 never takes fewer bytes than UTF-16 units
    }

    // Texts made until closePool() go into one block of `units` UTF-16
    // units while they fit (and into their own allocation after that).
    void openPool(std::size_t units)
    {
        closePool();
        if (units == 0)
            return;
        m_pool = QString(qsizetype(units), Qt::Uninitialized);
        m_poolNext = reinterpret_cast<char16_t *>(m_pool.data());
        m_poolEnd = m_poolNext + units;
    }
    void closePool()
    {
        m_pool = QString();
        m_poolNext = m_poolEnd = nullptr;
    }

    // Lists of texts: one equal to the last read for the same member shares
    // it. `items` are the stored elements; makeList() makes the list when it
    // is new.
    template <class Make> QStringList list(std::size_t member, const std::vector<Value> &items, Make makeList)
    {
        if (items.empty())
            return {};
        QStringList &last = m_lists[member];
        bool same = std::size_t(last.size()) == items.size();
        for (std::size_t j = 0; same && j < items.size(); ++j)
            same = items[j].type == Value::Type::String && isAscii(items[j].text) &&
                   last.at(qsizetype(j)) == QLatin1String(items[j].text.data(), qsizetype(items[j].text.size()));
        if (!same) {
            // A list is shared by the entries that follow: its texts never go
            // into one entry's block.
            char16_t *const poolNext = std::exchange(m_poolNext, nullptr);
            char16_t *const poolEnd = std::exchange(m_poolEnd, nullptr);
            last = makeList();
            m_poolNext = poolNext;
            m_poolEnd = poolEnd;
        }
        return last;
    }

private:
    // The block of the entry being read; none while no pool is open.
    const void *poolBlock() { return m_poolEnd ? static_cast<const void *>(m_pool.data_ptr().d_ptr()) : nullptr; }

    // Eight bytes at a time: whether every byte of `s` is ASCII, and, when
    // `hash` is given, a hash of it.
    static bool isAscii(std::string_view s, std::uint64_t *hash = nullptr)
    {
        std::uint64_t h = s.size();
        std::uint64_t high = 0;
        const auto take = [&](std::uint64_t word) {
            high |= word;
            if (hash) {
                h = (h ^ word) * 0x100000001B3ULL;
                h ^= h >> 29;
            }
        };
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            take(word);
        }
        if (i < s.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data() + i, s.size() - i);
            take(word);
        }
        if (hash)
            *hash = h;
        return !(high & 0x8080808080808080ULL);
    }

    // The slot a short text is shared in; none when it is not ASCII.
    struct Shared;
    Shared *sharedSlot(std::string_view s)
    {
        std::uint64_t hash = 0;
        if (!isAscii(s, &hash))
            return nullptr;
        return &m_shared[(hash >> 24) % kSharedSlots];
    }

    QString make(std::string_view s, bool ascii)
    {
        if (std::size_t(m_poolEnd - m_poolNext) < s.size() + 1)
            return ascii ? QString::fromLatin1(s.data(), qsizetype(s.size())) : QString::fromUtf8(s.data(), qsizetype(s.size()));
        char16_t *const at = m_poolNext;
        std::size_t units = s.size();
        if (ascii) {
            std::size_t i = 0;
#if defined(__SSE2__)
            // Sixteen bytes at a time, widened to sixteen units.
            const __m128i zero = _mm_setzero_si128();
            for (; i + 16 <= units; i += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(at + i), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(at + i + 8), _mm_unpackhi_epi8(bytes, zero));
            }
#endif
            for (; i < units; ++i)
                at[i] = char16_t(static_cast<unsigned char>(s[i]));
        } else {
            // The stored text is valid UTF-8 (the parser checked it).
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QChar *end =
                decoder.appendToBuffer(reinterpret_cast<QChar *>(at), QByteArrayView(s.data(), qsizetype(s.size())));
            units = std::size_t(reinterpret_cast<const char16_t *>(end) - at);
        }
        at[units] = u'\0';
        m_poolNext = at + units + 1;
        auto *const block = m_pool.data_ptr().d_ptr();
        block->ref();
        return QString(QStringPrivate(block, at, qsizetype(units)));
    }

    static constexpr std::size_t kSharedLength = 48;
    static constexpr std::size_t kSharedSlots = 256;
    struct Shared {
        std::size_t length = 0;
        char bytes[kSharedLength];
        QString value;
        const void *block = nullptr; // the entry's block that value is a part of, if any

        bool holds(std::string_view s) const { return length == s.size() && std::memcmp(bytes, s.data(), s.size()) == 0; }
    };
    std::array<Shared, kSharedSlots> m_shared;
    std::array<QStringList, storedform::kMemberCount<VlessStaticNew>> m_lists;
    QString m_pool;
    char16_t *m_poolNext = nullptr;
    char16_t *m_poolEnd = nullptr;
};

QString elementText(const Value &v, Texts &texts)
{
    if (v.type == Value::Type::String)
        return texts(v.text);
    return QString::fromStdString(jsonText(v));
}

// ---- debug lines ----

// Where the record readers' debug lines go: straight to the debug output,
// or kept until the whole stored list has been read (a text refused half-way
// loads nothing, and so writes none of them).
class DebugLines {
public:
    explicit DebugLines(bool deferred) : m_deferred(deferred) {}
    DebugLines(const DebugLines &) = delete;
    DebugLines &operator=(const DebugLines &) = delete;

    // False when nobody would see a line: callers then skip making it.
    static bool wanted() { return lcTovra().isDebugEnabled(); }

    void add(const QString &line)
    {
        if (m_deferred)
            m_lines << line;
        else
            TDEBUG() << line;
    }
    void add(const QStringList &lines)
    {
        for (const QString &line : lines)
            add(line);
    }

    void writeKept()
    {
        for (const QString &line : std::as_const(m_lines))
            TDEBUG() << line;
        m_lines.clear();
    }

    QStringList takeKept() { return std::exchange(m_lines, QStringList()); }

private:
    bool m_deferred;
    QStringList m_lines;
};

// ---- the rules ----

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
    explicit Rules(Texts &texts) : m_texts(texts) {}

    const QString &error() const { return m_error; }

    bool text(std::string_view name, const Value &v, QString *out)
    {
        if (v.type == Value::Type::Absent)
            return fail(name, "is missing");
        if (v.type != Value::Type::String)
            return fail(name, "is not a string");
        *out = m_texts(v.text);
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
        *out = m_texts(v.text);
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

    bool failWith(const QString &error)
    {
        if (m_error.isEmpty())
            m_error = error;
        return false;
    }

    Texts &texts() { return m_texts; }

private:
    Texts &m_texts;
    QString m_error;
};

// A transport record from its slot; none when the object cannot be read.
template <class T> std::optional<T> readTransport(const Slot &slot, Texts &texts)
{
    if (slot.value.type != Value::Type::Object)
        return std::nullopt;
    Rules rules(texts);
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

// An entry from its held; null when the entry is dropped (with its debug
// line).
VlessStaticPtr entryFromSlots(const Slots<VlessStaticNew> &held, Texts &texts, QStringList *lines)
{
    const bool wanted = DebugLines::wanted();
    const auto dropped = [&](const QString &error) {
        if (wanted)
            *lines << QStringLiteral("VlessStaticNew.fromJson: error=") + error;
        return VlessStaticPtr();
    };
    static const int kSni = storedform::memberIndex<VlessStaticNew>("sni");
    static const int kLink = storedform::memberIndex<VlessStaticNew>("staticLink");
    static const int kAddress = storedform::memberIndex<VlessStaticNew>("address");

    Rules rules(texts);
    auto e = std::make_shared<VlessStaticNew>();

    // One block for the entry's own texts.
    std::size_t units = 0;
    const auto need = [&](const Value &v) {
        if (v.type == Value::Type::String)
            units += texts.poolUnits(v.text);
    };
    for (const Slot &slot : held) {
        need(slot.value);
        if (slot.value.type == Value::Type::Object)
            for (const Value &v : slot.members)
                need(v);
    }
    texts.openPool(units);
    const struct PoolEnd {
        Texts &texts;
        ~PoolEnd() { texts.closePool(); }
    } poolEnd{texts};

    // SNI first, recovered for entries stored before it was kept: from the
    // link, else from the address.
    std::optional<QString> sni;
    if (!rules.optionalText("sni", held[kSni].value, &sni))
        return dropped(rules.error());
    if (isNullOrEmpty(sni) && held[kLink].value.type == Value::Type::String)
        sni = sniFromLink(texts(held[kLink].value.text));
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
                field = vlessLocationFromName(texts(slot.value.text));
        } else if constexpr (std::is_same_v<Field, std::optional<QStringList>>) {
            if (slot.value.type == Value::Type::Array) {
                field = texts.list(i, slot.items, [&] {
                    QStringList list;
                    list.reserve(qsizetype(slot.items.size()));
                    for (const Value &item : slot.items)
                        list << elementText(item, texts);
                    return list;
                });
            }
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
            field = texts.list(i, slot.items, [&] {
                QStringList list;
                list.reserve(qsizetype(slot.items.size()));
                for (const Value &item : slot.items)
                    list << texts(item.text);
                return list;
            });
        } else {
            // A transport; a bad object clears that transport only.
            if (!slot.value.absentOrNull())
                field = readTransport<typename TransportOf<Field>::type>(slot, texts);
        }
    });
    if (!ok)
        return dropped(rules.error());
    return e;
}

// What was gathered of one stored key.
struct KeyParts {
    Slots<VpnKeyNew> held;
    std::vector<VlessStaticPtr> entries; // those kept
    std::size_t entryCount = 0;          // the entries stored
    QStringList entryLines;              // the entries' debug lines

    void reset()
    {
        for (Slot &s : held)
            s.reset();
        entries.clear();
        entryCount = 0;
        entryLines.clear();
    }
};

const int kKeyEntries = storedform::memberIndex<VpnKeyNew>("vlessStatics");

// A key from what was gathered; null when the key is dropped.
VpnKeyPtr keyFromParts(KeyParts &parts, Texts &texts, DebugLines &debug)
{
    const bool wanted = DebugLines::wanted();
    const Value &statics = parts.held[kKeyEntries].value;
    const bool staticsOk = statics.absentOrNull() || statics.type == Value::Type::Array;
    const std::size_t count = statics.type == Value::Type::Array ? parts.entryCount : 0;
    QString titleText; // only for the debug lines
    if (wanted) {
        const Value &title = parts.held[storedform::memberIndex<VpnKeyNew>("title")].value;
        titleText = title.type == Value::Type::Absent ? QStringLiteral("null") : elementText(title, texts);
        debug.add(QStringLiteral("=== VpnKey \"") + titleText + QStringLiteral("\" loading (") + QString::number(count) +
                  QStringLiteral(" statics) ==="));
    }
    if (!staticsOk) {
        if (wanted)
            debug.add(QStringLiteral("VpnKeyNew.fromJson: error=\"vlessStatics\" is not an array"));
        return nullptr;
    }
    auto key = std::make_shared<VpnKeyNew>();
    key->vlessStatics = std::move(parts.entries);
    if (wanted) {
        debug.add(parts.entryLines);
        debug.add(QStringLiteral("=== VpnKey \"") + titleText + QStringLiteral("\" loaded: ") +
                  QString::number(key->vlessStatics.size()) + QStringLiteral(" statics kept ==="));
    }
    Rules rules(texts);
    bool ok = true;
    storedform::forEachMember<VpnKeyNew>([&](const auto &m, auto i) {
        if (!ok)
            return;
        auto &field = (*key).*m.field;
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, QString>)
            ok = rules.text(m.name, parts.held[i].value, &field);
        else if constexpr (std::is_same_v<Field, std::optional<QString>>)
            ok = rules.optionalText(m.name, parts.held[i].value, &field);
    });
    if (!ok) {
        if (wanted)
            debug.add(QStringLiteral("VpnKeyNew.fromJson: error=") + rules.error());
        return nullptr;
    }
    return key;
}

// ---- held from the library's tree ----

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

void fillSlot(Slot &slot, const OrderedJson &j, std::span<const std::string_view> transportNames)
{
    slot.value = valueOf(j);
    if (j.is_array()) {
        for (const OrderedJson &item : j)
            slot.items.push_back(valueOf(item));
    } else if (j.is_object() && !transportNames.empty()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            if (const int i = indexIn(transportNames, it.key()); i >= 0)
                slot.members[std::size_t(i)] = valueOf(it.value());
    }
}

VlessStaticPtr entryFromTree(const OrderedJson &json, Texts &texts, QStringList *lines)
{
    if (!json.is_object()) {
        if (DebugLines::wanted())
            *lines << QStringLiteral("VlessStaticNew.fromJson: error=the entry is not an object");
        return nullptr;
    }
    Slots<VlessStaticNew> held;
    for (auto it = json.begin(); it != json.end(); ++it)
        if (const int i = storedform::memberIndex<VlessStaticNew>(it.key()); i >= 0)
            fillSlot(held[std::size_t(i)], it.value(), kTransportNames[std::size_t(i)]);
    return entryFromSlots(held, texts, lines);
}

VpnKeyPtr keyFromTree(const OrderedJson &json, Texts &texts, DebugLines &debug)
{
    if (!json.is_object()) {
        if (DebugLines::wanted())
            debug.add(QStringLiteral("VpnKeyNew.fromJson: error=the key is not an object"));
        return nullptr;
    }
    KeyParts parts;
    for (auto it = json.begin(); it != json.end(); ++it)
        if (const int i = storedform::memberIndex<VpnKeyNew>(it.key()); i >= 0)
            parts.held[std::size_t(i)].value = valueOf(it.value());
    if (const auto it = json.find("vlessStatics"); it != json.end() && it->is_array()) {
        parts.entryCount = it->size();
        parts.entries.reserve(parts.entryCount);
        for (const OrderedJson &element : *it)
            if (VlessStaticPtr e = entryFromTree(element, texts, &parts.entryLines))
                parts.entries.push_back(std::move(e));
    }
    return keyFromParts(parts, texts, debug);
}

// ---- the stored list's text ----

// Reads the stored list with simdjson's On-Demand parser. Any error of the
// parser, anywhere, refuses the whole text.
// One parser of each kind per thread, kept: their buffers (several times
// the text) are taken once, not fresh pages and a large free at every read.
// releaseStoredKeyReaderMemory() gives them back.
thread_local od::parser t_splitParser;
thread_local od::parser t_elementParser;

class ListReader {
public:
    ListReader(Texts &texts, DebugLines &debug) : m_texts(texts), m_debug(debug) {}

    // One element of the list: a key object's text, read on its own later,
    // or what reading any other value gave.
    struct Element {
        std::string_view object;
        VpnKeyPtr key;
        QStringList lines;
    };

    // The list's elements; none when the text is refused. Objects are only
    // delimited here: readElements() reads them.
    std::optional<std::vector<Element>> split(simdjson::padded_string_view text)
    {
        od::parser &parser = t_splitParser;
        if (parser.iterate(text).get(m_doc))
            return std::nullopt;
        od::array list;
        if (m_doc.get_array().get(list))
            return std::nullopt;
        std::vector<Element> elements;
        KeyParts parts;
        for (auto element : list) {
            od::value v;
            od::json_type type;
            if (element.get(v) || v.type().get(type))
                return std::nullopt;
            Element &e = elements.emplace_back();
            if (type == od::json_type::object) {
                od::object o;
                if (v.get_object().get(o) || o.raw_json().get(e.object))
                    return std::nullopt;
                continue;
            }
            std::vector<VpnKeyPtr> none;
            if (!readKey(v, parts, none))
                return std::nullopt;
            e.lines = m_debug.takeKept();
        }
        // Nothing may follow the list.
        if (m_doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
            return std::nullopt;
        return elements;
    }

    // Reads the key objects among `elements` of a text split by split(),
    // each as a text of its own; `end` is the end of that text's padded
    // memory. False when any of them is refused.
    bool readElements(std::span<Element> elements, const char *end)
    {
        od::parser &parser = t_elementParser;
        KeyParts parts;
        for (Element &e : elements) {
            if (e.object.empty())
                continue;
            const auto capacity = std::size_t(end - e.object.data());
            std::vector<VpnKeyPtr> keys;
            od::object o;
            if (parser.iterate(simdjson::padded_string_view(e.object.data(), e.object.size(), capacity)).get(m_doc) ||
                m_doc.get_object().get(o) || !readKeyObject(o, parts, keys))
                return false;
            if (m_doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
                return false;
            if (!keys.empty())
                e.key = std::move(keys.front());
            e.lines = m_debug.takeKept();
        }
        return true;
    }

private:
    static constexpr int kListDepth = 1;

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
            out.text = token(v);
            return !v.get_bool().get(b);
        }
        case od::json_type::null: {
            bool isNull = false;
            out.type = Value::Type::Null;
            out.text = token(v);
            return !v.is_null().get(isNull) && isNull;
        }
        default:
            return false;
        }
    }

    // Numbers are told apart as the JSON library does: integers that fit 64
    // bits (unsigned unless negative), everything else floating point.
    bool readNumber(od::value v, Value &out)
    {
        out.text = token(v);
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
                    const std::int64_t i = n.get_int64();
                    out.type = out.text.starts_with('-') ? Value::Type::Integer : Value::Type::Unsigned;
                    out.number = std::uint64_t(i);
                    return true;
                }
            }
        }
        // Floating point, or an integer beyond 64 bits; a number beyond
        // double fails.
        double d;
        out.type = Value::Type::Float;
        return !v.get_double().get(d);
    }

    // A scalar's JSON text, without the white space after it.
    static std::string_view token(od::value v)
    {
        std::string_view t = v.raw_json_token();
        while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t'))
            t.remove_suffix(1);
        return t;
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
                return false;
            out.text = std::string_view(start, std::size_t(end - start));
        }
        return true;
    }

    // A list member: its elements, each with its text when not a string.
    bool readList(od::value v, int depth, Slot &slot)
    {
        od::json_type type;
        if (v.type().get(type))
            return false;
        if (type != od::json_type::array)
            return readValue(v, depth, slot.value, false);
        od::array a;
        if (depth > kMaxStoredNesting || v.get_array().get(a))
            return false;
        slot.value.type = Value::Type::Array;
        for (auto item : a) {
            od::value x;
            Value element;
            if (item.get(x) || !readValue(x, depth + 1, element, true))
                return false;
            slot.items.push_back(element);
        }
        return true;
    }

    // A transport member: its object's members by name.
    bool readTransport(od::value v, int depth, Slot &slot, std::span<const std::string_view> names)
    {
        od::json_type type;
        if (v.type().get(type))
            return false;
        if (type != od::json_type::object)
            return readValue(v, depth, slot.value, false);
        od::object o;
        if (depth > kMaxStoredNesting || v.get_object().get(o))
            return false;
        slot.value.type = Value::Type::Object;
        for (auto field : o) {
            std::string_view name;
            od::value x;
            if (field.unescaped_key().get(name) || field.value().get(x))
                return false;
            const int i = indexIn(names, name);
            Value ignored;
            if (!readValue(x, depth + 1, i >= 0 ? slot.members[std::size_t(i)] : ignored, false))
                return false;
        }
        return true;
    }

    bool readEntry(od::value v, int depth, KeyParts &parts)
    {
        const bool wanted = DebugLines::wanted();
        od::json_type type;
        if (v.type().get(type))
            return false;
        if (type != od::json_type::object) {
            if (wanted)
                parts.entryLines << QStringLiteral("VlessStaticNew.fromJson: error=the entry is not an object");
            return skip(v, depth);
        }
        od::object o;
        if (depth > kMaxStoredNesting || v.get_object().get(o))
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
                if (!skip(x, depth + 1))
                    return false;
                continue;
            }
            hint = i + 1;
            Slot &slot = m_entry[std::size_t(i)];
            slot.reset(); // the last of equal names holds
            bool ok;
            switch (kRules<VlessStaticNew>[std::size_t(i)]) {
            case Rule::Transport:
                ok = readTransport(x, depth + 1, slot, kTransportNames[std::size_t(i)]);
                break;
            case Rule::TextList:
            case Rule::AnyTextList:
                ok = readList(x, depth + 1, slot);
                break;
            default:
                ok = readValue(x, depth + 1, slot.value, false);
            }
            if (!ok)
                return false;
        }
        if (VlessStaticPtr e = entryFromSlots(m_entry, m_texts, &parts.entryLines))
            parts.entries.push_back(std::move(e));
        return true;
    }

    bool readKey(od::value v, KeyParts &parts, std::vector<VpnKeyPtr> &keys)
    {
        const int depth = kListDepth + 1;
        od::json_type type;
        if (v.type().get(type))
            return false;
        if (type != od::json_type::object) {
            if (DebugLines::wanted())
                m_debug.add(QStringLiteral("VpnKeyNew.fromJson: error=the key is not an object"));
            return skip(v, depth);
        }
        od::object o;
        if (v.get_object().get(o))
            return false;
        return readKeyObject(o, parts, keys);
    }

    bool readKeyObject(od::object o, KeyParts &parts, std::vector<VpnKeyPtr> &keys)
    {
        const int depth = kListDepth + 1;
        parts.reset();
        for (auto field : o) {
            std::string_view name;
            od::value x;
            if (field.unescaped_key().get(name) || field.value().get(x))
                return false;
            const int i = storedform::memberIndex<VpnKeyNew>(name);
            if (i < 0) {
                if (!skip(x, depth + 1))
                    return false;
                continue;
            }
            Value &slot = parts.held[std::size_t(i)].value;
            slot = {};
            if (i != kKeyEntries) {
                if (!readValue(x, depth + 1, slot, true))
                    return false;
                continue;
            }
            // The entries: only those of the last "vlessStatics" count.
            parts.entries.clear();
            parts.entryLines.clear();
            parts.entryCount = 0;
            od::json_type entriesType;
            if (x.type().get(entriesType))
                return false;
            if (entriesType != od::json_type::array) {
                if (!readValue(x, depth + 1, slot, false))
                    return false;
                continue;
            }
            od::array entries;
            if (x.get_array().get(entries))
                return false;
            slot.type = Value::Type::Array;
            for (auto element : entries) {
                od::value e;
                if (element.get(e) || !readEntry(e, depth + 2, parts))
                    return false;
                ++parts.entryCount;
            }
        }
        if (VpnKeyPtr key = keyFromParts(parts, m_texts, m_debug))
            keys.push_back(std::move(key));
        return true;
    }

    Texts &m_texts;
    DebugLines &m_debug;
    od::document m_doc;
    Slots<VlessStaticNew> m_entry;
};

// A UTF-8 byte-order mark at the start is skipped, as the JSON library does.
// Lists of at least this many bytes are read on two threads.
constexpr std::size_t kParallelReadBytes = 256 * 1024;

std::string_view withoutByteOrderMark(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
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

// The JSON library's tree of a text within the nesting bound; none for a
// text that is not JSON or nests deeper.
std::optional<OrderedJson> parseWithinNestingBound(std::string_view text)
{
    NestingCheck check;
    if (!OrderedJson::sax_parse(text.begin(), text.end(), &check, nlohmann::detail::input_format_t::json, true))
        return std::nullopt;
    OrderedJson json = OrderedJson::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

} // namespace

// ---- the record readers ----

std::optional<XhttpParams> XhttpParams::fromJson(const OrderedJson &json)
{
    Texts texts;
    Slot slot;
    fillSlot(slot, json, kNames<XhttpParams>);
    return readTransport<XhttpParams>(slot, texts);
}

std::optional<WsParams> WsParams::fromJson(const OrderedJson &json)
{
    Texts texts;
    Slot slot;
    fillSlot(slot, json, kNames<WsParams>);
    return readTransport<WsParams>(slot, texts);
}

std::optional<FragmentParams> FragmentParams::fromJson(const OrderedJson &json)
{
    Texts texts;
    Slot slot;
    fillSlot(slot, json, kNames<FragmentParams>);
    return readTransport<FragmentParams>(slot, texts);
}

std::shared_ptr<VlessStaticNew> VlessStaticNew::fromJson(const OrderedJson &json)
{
    Texts texts;
    QStringList lines;
    VlessStaticPtr e = entryFromTree(json, texts, &lines);
    DebugLines debug(false);
    debug.add(lines);
    return e;
}

std::shared_ptr<VpnKeyNew> VpnKeyNew::fromJson(const OrderedJson &json)
{
    Texts texts;
    DebugLines debug(false);
    return keyFromTree(json, texts, debug);
}

void releaseStoredKeyReaderMemory()
{
    t_splitParser = od::parser();
    t_elementParser = od::parser();
}

std::optional<std::vector<VpnKeyPtr>> readStoredKeyList(const QByteArray &utf8)
{
    const std::string_view text = withoutByteOrderMark(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    // simdjson reads up to SIMDJSON_PADDING bytes past the text: the byte
    // array's own spare room when it has enough, else a padded copy.
    const std::size_t room = std::size_t(utf8.capacity() - utf8.size()) + 1; // the terminating NUL is spare too
    simdjson::padded_string copy;
    simdjson::padded_string_view view;
    if (room >= simdjson::SIMDJSON_PADDING && !utf8.isNull()) {
        view = simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
    } else {
        copy = simdjson::padded_string(text.data(), text.size());
        view = copy;
    }
    auto texts = std::make_unique<Texts>();
    DebugLines debug(true);
    ListReader reader(*texts, debug);
    std::optional<std::vector<ListReader::Element>> elements = reader.split(view);
    if (!elements)
        return std::nullopt;

    // The keys are read on two threads when the list is long: the second
    // takes the elements after the middle of the text.
    const char *const end = view.data() + view.capacity();
    std::span<ListReader::Element> all(*elements);
    std::size_t half = all.size();
    if (text.size() >= kParallelReadBytes && QThread::idealThreadCount() > 1) {
        std::size_t bytes = 0;
        for (half = 0; half < all.size() && bytes < text.size() / 2; ++half)
            bytes += all[half].object.size();
    }
    bool secondOk = true;
    std::exception_ptr secondFailure;
    std::thread second;
    const auto readSecondHalf = [&] {
        try {
            auto ownTexts = std::make_unique<Texts>();
            DebugLines ownDebug(true);
            ListReader own(*ownTexts, ownDebug);
            secondOk = own.readElements(all.subspan(half), end);
        } catch (...) {
            secondFailure = std::current_exception();
        }
    };
    if (half < all.size()) {
        try {
            second = std::thread(readSecondHalf);
        } catch (const std::system_error &) {
            half = all.size(); // no thread to be had (a limit reached): all on this one
        }
    }
    bool firstOk = false;
    try {
        firstOk = reader.readElements(all.first(half), end);
    } catch (...) {
        if (second.joinable())
            second.join();
        throw;
    }
    if (second.joinable())
        second.join();
    if (secondFailure)
        std::rethrow_exception(secondFailure);
    if (!firstOk || !secondOk)
        return std::nullopt;

    std::vector<VpnKeyPtr> keys;
    keys.reserve(all.size());
    for (ListReader::Element &e : all) {
        debug.add(e.lines);
        if (e.key)
            keys.push_back(std::move(e.key));
    }
    debug.writeKept();
    return keys;
}

std::optional<std::vector<std::optional<VpnKey>>> readLegacyKeyList(const QByteArray &utf8)
{
    const std::optional<OrderedJson> list = parseWithinNestingBound(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!list || !list->is_array())
        return std::nullopt;
    std::vector<std::optional<VpnKey>> keys;
    for (const OrderedJson &element : *list)
        keys.push_back(VpnKey::fromJson(element));
    return keys;
}

std::optional<VpnKey> VpnKey::fromJson(const OrderedJson &json)
{
    if (!json.is_object())
        return std::nullopt;
    Texts texts;
    Rules rules(texts);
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
        return texts(v.text);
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
