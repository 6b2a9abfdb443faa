#include "vpn_key.h"

#include "core/json_text.h"

#include "core/debug.h"
#include "keys/link_uri.h"

#include <QRegularExpression>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define TOVRA_JSON_SSE2 1
#else
#define TOVRA_JSON_SSE2 0
#endif

namespace tovra {

namespace {

// ---- reading stored text without the JSON library's tree ----

// A compact JSON tree, built for reading the stored key list quickly: the
// list is read one element (one key) at a time; every value of that element
// is one node in a flat array, a container's children follow each other,
// and strings point into the text itself (into a side buffer only when they
// hold escapes).
//
// It reads a strict subset of JSON that gives exactly the JSON library's
// values: parseList() refuses, and the caller uses the library instead, on
// anything outside it: a syntax error, malformed UTF-8, a lone surrogate, a
// number with a fraction or an exponent or beyond 64 bits, a byte-order
// mark, deep nesting or a text beyond 2 GB. Member names given twice are
// kept twice; jFind() takes the last, as the library does.
class FastJson {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Integer, String, Array, Object };

    struct Node {
        Kind kind = Kind::Null;
        bool ascii = true;           // strings: no byte beyond 0x7F
        std::uint32_t keyLength = 0; // members of an object: the member's name
        std::uint64_t keyPrefix = 0; // its first 8 bytes, zero-padded, for quick comparison
        const char *key = nullptr;
        union {
            const char *text = nullptr; // strings: the UTF-8 bytes
            std::uint64_t number;       // Unsigned as it is, Integer as two's complement
            std::uint32_t first;        // containers: index of the first child
        };
        std::uint32_t length = 0; // strings: bytes; containers: children
        std::uint32_t begin = 0;  // the value's span in the text
        std::uint32_t end = 0;
    };

    // Reads a text that must be one JSON array, handing each element to
    // `onElement` as soon as it has been read: only one element's tree
    // exists at a time. False when the text is not one this reader takes
    // (see above; also any text that does not start with '[').
    template <class OnElement> bool parseList(const char *data, std::size_t size, OnElement onElement)
    {
        if (size >= (std::size_t(1) << 31))
            return false;
        m_text = data;
        m_p = data;
        m_end = data + size;
        skipSpace();
        if (m_p == m_end || *m_p != '[')
            return false;
        ++m_p;
        skipSpace();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
        } else {
            for (;;) {
                m_nodes.clear();
                m_scratch.clear();
                m_unescaped.clear();
                if (!parseValue(1))
                    return false;
                const Node element = m_scratch.back();
                onElement(element);
                skipSpace();
                if (m_p == m_end)
                    return false;
                if (*m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (*m_p != ']')
                    return false;
                ++m_p;
                break;
            }
        }
        skipSpace();
        return m_p == m_end;
    }

    // The last string list read from an array of each kind, by the array's
    // text: entries of one key mostly have the same alpn and tags.
    struct ListMemo {
        std::string_view text;
        QStringList list;
        bool valid = false;
    };
    enum MemoSlot { kAlpnMemo, kTagsMemo, kMemoSlots };
    ListMemo &memo(MemoSlot slot) const { return m_memos[slot]; }

    // A string's text. Short ASCII strings recur across entries (security,
    // fingerprint, transport, alpn, tags): those share one QString.
    QString text(const Node &n) const
    {
        if (!n.ascii || n.length == 0)
            return QString::fromUtf8(n.text, qsizetype(n.length));
        if (n.length > kSharedLength)
            return QString::fromLatin1(n.text, qsizetype(n.length));
        std::uint64_t hash = n.length;
        if (n.length >= 8) {
            std::uint64_t head;
            std::uint64_t tail;
            std::memcpy(&head, n.text, 8);
            std::memcpy(&tail, n.text + n.length - 8, 8);
            hash ^= head * 0x9E3779B97F4A7C15ULL ^ tail * 0xC2B2AE3D27D4EB4FULL;
        } else {
            for (std::uint32_t i = 0; i < n.length; ++i)
                hash = (hash << 8 | static_cast<unsigned char>(n.text[i])) * 0x9E3779B97F4A7C15ULL;
        }
        Shared &slot = m_shared[(hash >> 40) % kSharedSlots];
        if (slot.length != n.length || std::memcmp(slot.bytes, n.text, n.length) != 0) {
            slot.value = QString::fromLatin1(n.text, qsizetype(n.length));
            slot.length = n.length;
            std::memcpy(slot.bytes, n.text, n.length);
        }
        return slot.value;
    }

    const Node *children(const Node &n) const { return m_nodes.data() + n.first; }
    std::string_view span(const Node &n) const { return std::string_view(m_text + n.begin, n.end - n.begin); }

    static constexpr std::uint64_t prefixOf(const char *key, std::size_t length)
    {
        std::uint64_t prefix = 0;
        for (std::size_t i = 0; i < length && i < 8; ++i)
            prefix |= std::uint64_t(static_cast<unsigned char>(key[i])) << (8 * i);
        return prefix;
    }

private:
    static constexpr int kMaxDepth = 64;
    static constexpr std::uint32_t kSharedLength = 48;
    static constexpr std::size_t kSharedSlots = 256;

    struct Shared {
        std::uint32_t length = 0;
        char bytes[kSharedLength];
        QString value;
    };
#if !TOVRA_JSON_SSE2
    static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    static constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
#endif

    std::uint32_t offset(const char *p) const
    {
        return std::uint32_t(p - m_text);
    }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(std::string_view word)
    {
        if (std::size_t(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0)
            return false;
        m_p += word.size();
        return true;
    }

    bool parseValue(int depth)
    {
        skipSpace();
        if (m_p == m_end || depth > kMaxDepth)
            return false;
        Node n;
        n.begin = offset(m_p);
        switch (*m_p) {
        case '{':
            if (!parseContainer(depth, '}', &n))
                return false;
            n.kind = Kind::Object;
            break;
        case '[':
            if (!parseContainer(depth, ']', &n))
                return false;
            n.kind = Kind::Array;
            break;
        case '"':
            n.kind = Kind::String;
            if (!parseString(&n.text, &n.length, &n.ascii))
                return false;
            break;
        case 't':
            n.kind = Kind::Boolean;
            if (!literal("true"))
                return false;
            break;
        case 'f':
            n.kind = Kind::Boolean;
            if (!literal("false"))
                return false;
            break;
        case 'n':
            if (!literal("null"))
                return false;
            break;
        default:
            if (!parseNumber(&n))
                return false;
        }
        n.end = offset(m_p);
        m_scratch.push_back(n);
        return true;
    }

    // The children are parsed onto the scratch stack, then moved together
    // to the end of the node array.
    bool parseContainer(int depth, char close, Node *n)
    {
        const bool object = close == '}';
        const std::size_t mark = m_scratch.size();
        ++m_p;
        skipSpace();
        if (m_p != m_end && *m_p == close) {
            ++m_p;
        } else {
            for (;;) {
                const char *key = nullptr;
                std::uint32_t keyLength = 0;
                bool keyAscii = true;
                if (object) {
                    skipSpace();
                    if (m_p == m_end || *m_p != '"' || !parseString(&key, &keyLength, &keyAscii))
                        return false;
                    skipSpace();
                    if (m_p == m_end || *m_p != ':')
                        return false;
                    ++m_p;
                }
                if (!parseValue(depth + 1))
                    return false;
                if (object) {
                    Node &member = m_scratch.back();
                    member.key = key;
                    member.keyLength = keyLength;
                    member.keyPrefix = prefixOf(key, keyLength);
                }
                skipSpace();
                if (m_p == m_end)
                    return false;
                if (*m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (*m_p != close)
                    return false;
                ++m_p;
                break;
            }
        }
        n->first = std::uint32_t(m_nodes.size());
        n->length = std::uint32_t(m_scratch.size() - mark);
        m_nodes.insert(m_nodes.end(), m_scratch.begin() + std::ptrdiff_t(mark), m_scratch.end());
        m_scratch.resize(mark);
        return true;
    }

    // Integers only; a fraction, an exponent or a value beyond 64 bits is
    // left to the library (which makes such numbers floating point).
    bool parseNumber(Node *n)
    {
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p == m_end || *m_p < '0' || *m_p > '9')
            return false;
        std::uint64_t value = 0;
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
                const auto digit = std::uint64_t(*m_p - '0');
                if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    return false;
                value = value * 10 + digit;
                ++m_p;
            }
        }
        if (m_p != m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E'))
            return false;
        if (negative) {
            if (value > std::uint64_t(1) << 63)
                return false;
            n->kind = Kind::Integer;
            n->number = ~value + 1; // two's complement of the magnitude
        } else {
            n->kind = Kind::Unsigned;
            n->number = value;
        }
        return true;
    }

    // Skips plain bytes; stops at the first that is not (a quote, a
    // backslash, a control character or a byte of a multi-byte character),
    // or at the end.
    void skipPlain()
    {
#if TOVRA_JSON_SSE2
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i lastControl = _mm_set1_epi8(0x1F);
        while (m_end - m_p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_p));
            const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                               _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl));
            // The sign bits are the bytes from 0x80 on.
            const auto mask = unsigned(_mm_movemask_epi8(stops) | _mm_movemask_epi8(v));
            if (mask) {
                m_p += std::countr_zero(mask);
                return;
            }
            m_p += 16;
        }
#else
        const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
        while (m_end - m_p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, m_p, 8);
            if ((word & kHigh) | hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\\')) |
                ((word - kOnes * 0x20) & ~word & kHigh))
                break;
            m_p += 8;
        }
#endif
        while (m_p != m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                return;
            ++m_p;
        }
    }

    // One well-formed UTF-8 character of two to four bytes (the JSON
    // library's rules: no overlong forms, no surrogates, up to U+10FFFF).
    bool skipMultiByte()
    {
        const int length = jsontext::multiByteLength(reinterpret_cast<const unsigned char *>(m_p),
                                                     reinterpret_cast<const unsigned char *>(m_end));
        m_p += length;
        return length != 0;
    }

    bool hex4(std::uint32_t *out)
    {
        if (m_end - m_p < 4)
            return false;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_p[i];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= std::uint32_t(c - 'A' + 10);
            else
                return false;
        }
        m_p += 4;
        *out = v;
        return true;
    }

    void appendUtf8(std::uint32_t cp)
    {
        if (cp < 0x80) {
            m_unescaped += char(cp);
        } else if (cp < 0x800) {
            m_unescaped += char(0xC0 | (cp >> 6));
            m_unescaped += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            m_unescaped += char(0xE0 | (cp >> 12));
            m_unescaped += char(0x80 | ((cp >> 6) & 0x3F));
            m_unescaped += char(0x80 | (cp & 0x3F));
        } else {
            m_unescaped += char(0xF0 | (cp >> 18));
            m_unescaped += char(0x80 | ((cp >> 12) & 0x3F));
            m_unescaped += char(0x80 | ((cp >> 6) & 0x3F));
            m_unescaped += char(0x80 | (cp & 0x3F));
        }
    }

    // One escape sequence after its backslash, appended decoded.
    bool unescapeOne(bool *ascii)
    {
        if (m_p == m_end)
            return false;
        const char c = *m_p++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            m_unescaped += c;
            return true;
        case 'b':
            m_unescaped += '\b';
            return true;
        case 'f':
            m_unescaped += '\f';
            return true;
        case 'n':
            m_unescaped += '\n';
            return true;
        case 'r':
            m_unescaped += '\r';
            return true;
        case 't':
            m_unescaped += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(&cp) || (cp >= 0xDC00 && cp <= 0xDFFF))
            return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                return false;
            m_p += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp >= 0x80)
            *ascii = false;
        appendUtf8(cp);
        return true;
    }

    bool parseString(const char **text, std::uint32_t *length, bool *ascii)
    {
        ++m_p; // the opening quote
        const char *const start = m_p;
        for (;;) {
            skipPlain();
            if (m_p == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                *text = start;
                *length = std::uint32_t(m_p - start);
                ++m_p;
                return true;
            }
            if (c == '\\')
                return parseEscapedString(start, text, length, ascii);
            if (c < 0x20 || !skipMultiByte())
                return false;
            *ascii = false;
        }
    }

    // The rest of a string that holds escapes, decoded into the side buffer.
    // That buffer is reserved once at the size of the whole text, which the
    // decoded strings together never exceed: earlier strings never move.
    bool parseEscapedString(const char *start, const char **text, std::uint32_t *length, bool *ascii)
    {
        if (m_unescaped.capacity() < std::size_t(m_end - m_text))
            m_unescaped.reserve(std::size_t(m_end - m_text));
        const std::size_t at = m_unescaped.size();
        const char *run = start;
        for (;;) {
            skipPlain();
            if (m_p == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"' || c == '\\') {
                m_unescaped.append(run, std::size_t(m_p - run));
                ++m_p;
                if (c == '"') {
                    *text = m_unescaped.data() + at;
                    *length = std::uint32_t(m_unescaped.size() - at);
                    return true;
                }
                if (!unescapeOne(ascii))
                    return false;
                run = m_p;
                continue;
            }
            if (c < 0x20 || !skipMultiByte())
                return false;
            *ascii = false;
        }
    }

    const char *m_text = nullptr;
    const char *m_p = nullptr;
    const char *m_end = nullptr;
    std::vector<Node> m_nodes;
    std::vector<Node> m_scratch;
    std::string m_unescaped;
    mutable std::array<Shared, kSharedSlots> m_shared;
    mutable std::array<ListMemo, kMemoSlots> m_memos;
};

// A member name as the readers ask for it: its length and first bytes are
// worked out when compiling.
struct Name {
    consteval Name(const char *literal) // NOLINT: made from literals on purpose
        : text(literal), length(std::char_traits<char>::length(literal)), prefix(FastJson::prefixOf(literal, length))
    {
    }
    const char *text;
    std::size_t length;
    std::uint64_t prefix;
};

// A value of a FastJson tree; false when absent.
struct FastRef {
    const FastJson *doc = nullptr;
    const FastJson::Node *node = nullptr;
    explicit operator bool() const { return node != nullptr; }
};

// ---- the same questions to either tree ----
// The record readers below are written once for both trees, so the stored
// list read through FastJson follows exactly the rules of fromJson().

using LibRef = const OrderedJson *;

LibRef jFind(LibRef object, const Name &key)
{
    const auto it = object->find(key.text);
    return it == object->end() ? nullptr : &*it;
}
bool jIsNull(LibRef v)
{
    return v->is_null();
}
bool jIsString(LibRef v)
{
    return v->is_string();
}
bool jIsArray(LibRef v)
{
    return v->is_array();
}
bool jIsObject(LibRef v)
{
    return v->is_object();
}
bool jIsUnsigned(LibRef v)
{
    return v->is_number_unsigned();
}
bool jIsInteger(LibRef v)
{
    return v->is_number_integer();
}
std::uint64_t jUnsigned(LibRef v)
{
    return v->get<std::uint64_t>();
}
std::int64_t jInteger(LibRef v)
{
    return v->get<std::int64_t>();
}
QString jText(LibRef v)
{
    return fromStd(v->get_ref<const std::string &>());
}
QString jDump(LibRef v)
{
    return fromStd(v->dump());
}
std::size_t jSize(LibRef v)
{
    return v->size();
}
LibRef jAt(LibRef v, std::size_t i)
{
    return &(*v)[i];
}

inline FastRef jFind(FastRef object, const Name &key)
{
    const FastJson::Node *members = object.doc->children(*object.node);
    // From the end: the last of equal names holds.
    for (std::size_t i = object.node->length; i-- > 0;) {
        const FastJson::Node &m = members[i];
        if (m.keyPrefix == key.prefix && m.keyLength == key.length &&
            (key.length <= 8 || std::memcmp(m.key + 8, key.text + 8, key.length - 8) == 0))
            return {object.doc, &m};
    }
    return {object.doc, nullptr};
}
bool jIsNull(FastRef v)
{
    return v.node->kind == FastJson::Kind::Null;
}
bool jIsString(FastRef v)
{
    return v.node->kind == FastJson::Kind::String;
}
bool jIsArray(FastRef v)
{
    return v.node->kind == FastJson::Kind::Array;
}
bool jIsObject(FastRef v)
{
    return v.node->kind == FastJson::Kind::Object;
}
bool jIsUnsigned(FastRef v)
{
    return v.node->kind == FastJson::Kind::Unsigned;
}
bool jIsInteger(FastRef v)
{
    return v.node->kind == FastJson::Kind::Unsigned || v.node->kind == FastJson::Kind::Integer;
}
std::uint64_t jUnsigned(FastRef v)
{
    return v.node->number;
}
std::int64_t jInteger(FastRef v)
{
    return std::int64_t(v.node->number);
}
QString jText(FastRef v)
{
    return v.doc->text(*v.node);
}
QString jDump(FastRef v)
{
    // Rare (a title or an alpn item that is not a string): the library's own
    // text of the value, from the value's span.
    const std::string_view span = v.doc->span(*v.node);
    return fromStd(OrderedJson::parse(span.begin(), span.end()).dump());
}
std::size_t jSize(FastRef v)
{
    return v.node->length;
}
FastRef jAt(FastRef v, std::size_t i)
{
    return {v.doc, v.doc->children(*v.node) + i};
}

// A string list read from an array by `build` (false: the array is refused).
// Reading is a function of the array's text alone, so with FastJson an array
// written exactly like the last one of its kind gives the same list, shared.
template <class Build> bool jReadList(LibRef array, FastJson::MemoSlot, QStringList *out, Build build)
{
    return build(array, out);
}

template <class Build> bool jReadList(FastRef array, FastJson::MemoSlot slot, QStringList *out, Build build)
{
    FastJson::ListMemo &memo = array.doc->memo(slot);
    const std::string_view text = array.doc->span(*array.node);
    if (memo.valid && memo.text == text) {
        *out = memo.list;
        return true;
    }
    QStringList list;
    if (!build(array, &list))
        return false;
    memo.text = text;
    memo.list = list;
    memo.valid = true;
    *out = std::move(list);
    return true;
}

// Typed reads of one object's members. Every read states what it expected;
// error texts name the JSON key, never a value.
template <class Ref> class Reader {
public:
    explicit Reader(Ref object) : m_object(object) {}

    Ref find(const Name &key) const { return jFind(m_object, key); }

    bool requiredString(const Name &key, QString *out)
    {
        const Ref v = find(key);
        if (!v)
            return fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key.text)));
        if (!jIsString(v))
            return fail(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key.text)));
        *out = jText(v);
        return true;
    }

    // Absent or null gives none.
    bool optionalString(const Name &key, std::optional<QString> *out)
    {
        const Ref v = find(key);
        if (!v || jIsNull(v)) {
            out->reset();
            return true;
        }
        if (!jIsString(v))
            return fail(QStringLiteral("\"%1\" is neither a string nor null").arg(QLatin1String(key.text)));
        *out = jText(v);
        return true;
    }

    bool requiredInt(const Name &key, int *out)
    {
        const Ref v = find(key);
        if (!v)
            return fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key.text)));
        return toInt(key, v, out);
    }

    bool optionalInt(const Name &key, std::optional<int> *out)
    {
        const Ref v = find(key);
        if (!v || jIsNull(v)) {
            out->reset();
            return true;
        }
        int value = 0;
        if (!toInt(key, v, &value))
            return false;
        *out = value;
        return true;
    }

    const QString &error() const { return m_error; }

private:
    bool toInt(const Name &key, Ref v, int *out)
    {
        if (jIsUnsigned(v)) {
            const std::uint64_t n = jUnsigned(v);
            if (n > std::uint64_t(std::numeric_limits<int>::max()))
                return fail(QStringLiteral("\"%1\" is out of range").arg(QLatin1String(key.text)));
            *out = int(n);
            return true;
        }
        if (jIsInteger(v)) {
            const std::int64_t n = jInteger(v);
            if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
                return fail(QStringLiteral("\"%1\" is out of range").arg(QLatin1String(key.text)));
            *out = int(n);
            return true;
        }
        return fail(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key.text)));
    }

    bool fail(const QString &error)
    {
        if (m_error.isEmpty())
            m_error = error;
        return false;
    }

    Ref m_object;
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

template <class Ref> QString jsonElementText(Ref v)
{
    if (jIsString(v))
        return jText(v);
    return jDump(v);
}

// Where the record readers' debug lines go: straight to the debug output,
// or kept until the whole stored list has been read (a text the quick
// reader gives up on half-way is read again by the library, and its lines
// must not be written twice).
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

    void writeKept()
    {
        for (const QString &line : std::as_const(m_lines))
            TDEBUG() << line;
        m_lines.clear();
    }

private:
    bool m_deferred;
    QStringList m_lines;
};

// ---- record readers, for either tree ----

template <class Ref> std::optional<XhttpParams> readXhttpParams(Ref json)
{
    if (!jIsObject(json))
        return std::nullopt;
    Reader<Ref> r(json);
    XhttpParams p;
    if (!r.requiredString("mode", &p.mode) || !r.requiredString("path", &p.path))
        return std::nullopt;
    return p;
}

template <class Ref> std::optional<WsParams> readWsParams(Ref json)
{
    if (!jIsObject(json))
        return std::nullopt;
    Reader<Ref> r(json);
    WsParams p;
    for (const auto &[key, field] : {std::pair{Name("path"), &p.path}, std::pair{Name("host"), &p.host}}) {
        if (r.find(key) && !r.requiredString(key, field))
            return std::nullopt;
    }
    return p;
}

template <class Ref> std::optional<FragmentParams> readFragmentParams(Ref json)
{
    if (!jIsObject(json))
        return std::nullopt;
    Reader<Ref> r(json);
    FragmentParams p;
    if (!r.requiredString("packets", &p.packets) || !r.requiredString("lenght", &p.length) ||
        !r.requiredString("interval", &p.interval))
        return std::nullopt;
    return p;
}

template <class Ref> std::shared_ptr<VlessStaticNew> readEntry(Ref json, DebugLines &debug)
{
    const auto dropped = [&debug](const QString &error) {
        if (DebugLines::wanted())
            debug.add(QStringLiteral("VlessStaticNew.fromJson: error=") + error);
        return std::shared_ptr<VlessStaticNew>();
    };
    if (!jIsObject(json))
        return dropped(QStringLiteral("the entry is not an object"));
    Reader<Ref> r(json);
    auto e = std::make_shared<VlessStaticNew>();

    // SNI, recovered for entries stored before it was kept: from the link,
    // else from the address.
    std::optional<QString> sni;
    if (!r.optionalString("sni", &sni))
        return dropped(r.error());
    if (isNullOrEmpty(sni)) {
        const Ref link = r.find("staticLink");
        if (link && jIsString(link))
            sni = sniFromLink(jText(link));
    }
    if (isNullOrEmpty(sni)) {
        std::optional<QString> address;
        if (!r.optionalString("address", &address))
            return dropped(r.error());
        sni = address;
        if (DebugLines::wanted())
            debug.add(QStringLiteral("VlessStaticNew.fromJson: sni not found in saved key, using address (") +
                      sni.value_or(QStringLiteral("null")) + QStringLiteral(") as fallback."));
    }
    if (isNullOrEmpty(sni)) {
        if (DebugLines::wanted())
            debug.add(QStringLiteral("VlessStaticNew.fromJson: sni and address both missing, skipping."));
        return nullptr;
    }
    e->sni = *sni;

    // An unknown (or differently spelt) country leaves the entry without one.
    if (const Ref loc = r.find("location"); loc && jIsString(loc))
        e->location = vlessLocationFromName(jText(loc));

    std::optional<QString> security;
    if (!r.optionalString("security", &security))
        return dropped(r.error());
    e->security = security.value_or(QStringLiteral("reality"));

    if (const Ref alpn = r.find("alpn"); alpn && jIsArray(alpn)) {
        QStringList list;
        jReadList(alpn, FastJson::kAlpnMemo, &list, [](Ref array, QStringList *items) {
            for (std::size_t i = 0, n = jSize(array); i < n; ++i)
                *items << jsonElementText(jAt(array, i));
            return true;
        });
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
    if (const Ref v = r.find("xhttpParams"); v && !jIsNull(v))
        e->xhttpParams = readXhttpParams(v);
    if (const Ref v = r.find("wsParams"); v && !jIsNull(v))
        e->wsParams = readWsParams(v);
    if (const Ref v = r.find("fragmentParams"); v && !jIsNull(v))
        e->fragmentParams = readFragmentParams(v);

    if (const Ref tags = r.find("tags"); tags && !jIsNull(tags)) {
        if (!jIsArray(tags))
            return dropped(QStringLiteral("\"tags\" is not an array"));
        const bool allText = jReadList(tags, FastJson::kTagsMemo, &e->tags, [](Ref array, QStringList *items) {
            for (std::size_t i = 0, n = jSize(array); i < n; ++i) {
                const Ref t = jAt(array, i);
                if (!jIsString(t))
                    return false;
                *items << jText(t);
            }
            return true;
        });
        if (!allText)
            return dropped(QStringLiteral("\"tags\" holds a value that is not a string"));
    }
    return e;
}

template <class Ref> std::shared_ptr<VpnKeyNew> readKey(Ref json, DebugLines &debug)
{
    if (!jIsObject(json)) {
        if (DebugLines::wanted())
            debug.add(QStringLiteral("VpnKeyNew.fromJson: error=the key is not an object"));
        return nullptr;
    }
    Reader<Ref> r(json);
    const Ref titleValue = r.find("title");
    // Only for the debug lines.
    const QString titleText = !DebugLines::wanted() ? QString()
                              : !titleValue         ? QStringLiteral("null")
                                                    : jsonElementText(titleValue);
    const Ref statics = r.find("vlessStatics");
    const bool staticsOk = !statics || jIsNull(statics) || jIsArray(statics);
    const std::size_t count = statics && jIsArray(statics) ? jSize(statics) : 0;

    if (DebugLines::wanted())
        debug.add(QStringLiteral("=== VpnKey \"") + titleText + QStringLiteral("\" loading (") + QString::number(count) +
                  QStringLiteral(" statics) ==="));
    if (!staticsOk) {
        if (DebugLines::wanted())
            debug.add(QStringLiteral("VpnKeyNew.fromJson: error=\"vlessStatics\" is not an array"));
        return nullptr;
    }

    auto key = std::make_shared<VpnKeyNew>();
    key->vlessStatics.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A bad entry, whatever its shape, drops that entry only.
        if (VlessStaticPtr e = readEntry(jAt(statics, i), debug))
            key->vlessStatics.push_back(std::move(e));
    }
    if (DebugLines::wanted())
        debug.add(QStringLiteral("=== VpnKey \"") + titleText + QStringLiteral("\" loaded: ") +
                  QString::number(key->vlessStatics.size()) + QStringLiteral(" statics kept ==="));

    if (!r.requiredString("id", &key->id) || !r.requiredString("title", &key->title) ||
        !r.optionalString("subscriptionLink", &key->subscriptionLink)) {
        if (DebugLines::wanted())
            debug.add(QStringLiteral("VpnKeyNew.fromJson: error=") + r.error());
        return nullptr;
    }
    return key;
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
    return readXhttpParams(&json);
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
    return readWsParams(&json);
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
    return readFragmentParams(&json);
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
    DebugLines debug(false);
    return readEntry(&json, debug);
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
    DebugLines debug(false);
    return readKey(&json, debug);
}

std::optional<std::vector<VpnKeyPtr>> readStoredKeyList(QByteArrayView utf8)
{
    std::vector<VpnKeyPtr> keys;
    {
        FastJson tree;
        DebugLines debug(true);
        const bool read = tree.parseList(utf8.data(), std::size_t(utf8.size()), [&](const FastJson::Node &element) {
            // A key that cannot be read is dropped; the others still load.
            if (VpnKeyPtr key = readKey(FastRef{&tree, &element}, debug))
                keys.push_back(std::move(key));
        });
        if (read) {
            debug.writeKept();
            return keys;
        }
    }
    // Outside what the quick reader takes (or not JSON at all): the library
    // decides, by the same rules.
    keys.clear();
    const OrderedJson list = OrderedJson::parse(utf8.begin(), utf8.end(), nullptr, false);
    if (!list.is_array())
        return std::nullopt;
    DebugLines debug(false);
    for (const OrderedJson &element : list)
        if (VpnKeyPtr key = readKey(&element, debug))
            keys.push_back(std::move(key));
    return keys;
}

// ---- legacy key ----

std::optional<VpnKey> VpnKey::fromJson(const OrderedJson &json)
{
    if (!json.is_object())
        return std::nullopt;
    Reader<LibRef> r(&json);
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
