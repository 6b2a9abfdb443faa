#include "stored_keys_writer.h"

#include "core/json_text.h"
#include "keys/stored_form.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

namespace tovra {

namespace {

// Strings are escaped by the client's one escaper (core/json_text.h), as
// the JSON library's compact dump escapes them.
using jsontext::kEscapeExtra;

// Writes text straight into a string or byte array: the buffer is grown in
// large steps and written through a pointer; finish() cuts it to the text.
// With `Twice` the text comes out escaped as a JSON string's content (see
// jsontext::escapeTwiceInto), as the preference file keeps the list.
template <class Buffer, bool Twice = false> class TextWriter {
public:
    explicit TextWriter(Buffer &buffer) : m_buffer(buffer), m_used(std::size_t(buffer.size()))
    {
        // Whatever room the buffer already has is used first.
        m_buffer.resize(std::max(m_buffer.capacity(), m_buffer.size()));
        m_capacity = std::size_t(m_buffer.size());
        m_base = m_buffer.data();
    }
    TextWriter(const TextWriter &) = delete;
    TextWriter &operator=(const TextWriter &) = delete;
    ~TextWriter() { m_buffer.resize(decltype(m_buffer.size())(m_used)); }

    void reserve(std::size_t more)
    {
        const std::size_t needed = m_used + more;
        if (needed <= m_capacity)
            return;
        m_capacity = std::max(needed, m_capacity * 2);
        m_buffer.resize(decltype(m_buffer.size())(m_capacity));
        m_base = m_buffer.data();
    }

    // Structural text: punctuation, member names, null. Of its bytes only
    // the quote needs escaping (names are plain ASCII).
    void put(char c)
    {
        reserve(2);
        if (Twice && c == '"')
            m_base[m_used++] = '\\';
        m_base[m_used++] = c;
    }

    // A plain word ("null"): nothing in it needs escaping.
    void put(std::string_view word)
    {
        reserve(word.size());
        std::memcpy(m_base + m_used, word.data(), word.size());
        m_used += word.size();
    }

    // A member's name with its quotes and the colon after it. Names are
    // plain ASCII letters: nothing in them needs escaping.
    void putName(std::string_view name)
    {
        reserve(name.size() + 8);
        char *w = quote(m_base + m_used);
        std::memcpy(w, name.data(), name.size());
        w = quote(w + name.size());
        *w++ = ':';
        m_used = std::size_t(w - m_base);
    }

    void putInt(int value)
    {
        reserve(16);
        char *at = m_base + m_used;
        m_used += std::size_t(std::to_chars(at, at + 16, value).ptr - at);
    }

    void putString(const QString &value)
    {
        // ASCII text is escaped straight from UTF-16; other text goes through
        // Qt's UTF-8 conversion (surrogate handling included) first.
        const auto n = std::size_t(value.size());
        reserve(maxEscaped(n) + 4 + 16);
        char *const start = m_base + m_used;
        char *w = quote(start);
        const auto *p = reinterpret_cast<const char16_t *>(value.constData());
        const char16_t *const end = p + n;
#if TOVRA_JSON_TEXT_SSE2
        // Sixteen units at a time while they are ASCII: narrowed to bytes
        // and stored whole, then the first that needs escaping (if any) is
        // escaped and the next block starts after it. There is room: six
        // bytes were reserved for every unit.
        const __m128i zero = _mm_setzero_si128();
        const __m128i nonAscii = _mm_set1_epi16(short(0xFF80));
        while (end - p >= 16) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(low, high), nonAscii), zero)) != 0xFFFF)
                break;
            const __m128i bytes = _mm_packus_epi16(low, high);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(w), bytes);
            const unsigned mask = jsontext::escapeMask(bytes);
            if (!mask) {
                p += 16;
                w += 16;
                continue;
            }
            const int plain = std::countr_zero(mask);
            p += plain;
            w = escape(w + plain, static_cast<unsigned char>(*p++));
        }
#endif
        for (; p != end; ++p) {
            const char16_t c = *p;
            if (c >= 0x80)
                break;
            if (!kEscapeExtra[c])
                *w++ = char(c);
            else
                w = escape(w, static_cast<unsigned char>(c));
        }
        if (p == end) {
            w = quote(w);
            m_used += std::size_t(w - start);
            return;
        }
        const QByteArray utf8 = value.toUtf8();
        putUtf8String(utf8.constData(), std::size_t(utf8.size()));
    }

private:
    static constexpr std::size_t maxEscaped(std::size_t n)
    {
        return Twice ? jsontext::maxEscapedTwiceSize(n) : jsontext::maxEscapedSize(n);
    }

    // A string's quote.
    static char *quote(char *w)
    {
        if (Twice)
            *w++ = '\\';
        *w++ = '"';
        return w;
    }

    static char *escape(char *w, unsigned char c)
    {
        return Twice ? jsontext::writeEscapeTwice(w, c) : jsontext::writeEscape(w, c);
    }

    void putUtf8String(const char *text, std::size_t size)
    {
        reserve(maxEscaped(size) + 4 + 16);
        char *w = quote(m_base + m_used);
        w = Twice ? jsontext::escapeTwiceInto(w, text, text + size) : jsontext::escapeInto(w, text, text + size);
        w = quote(w);
        m_used = std::size_t(w - m_base);
    }

    Buffer &m_buffer;
    std::size_t m_used;
    std::size_t m_capacity;
    char *m_base;
};

inline void prefetch(const void *p)
{
#if defined(__GNUC__) || defined(__clang__)
    if (p)
        __builtin_prefetch(p);
#else
    Q_UNUSED(p);
#endif
}

// Entries and their texts are spread over the heap, so writing is bound by
// memory: the writer fetches the entry after next, and the next one's texts.
void prefetchTexts(const VlessStaticNew *e)
{
    if (!e)
        return;
    for (const QString *s :
         {&e->staticLink, &e->tag, &e->title, &e->address, &e->uuid, &e->sni, &e->security, &e->fingerprint, &e->type})
        prefetch(s->constData());
}

// Each field by its type; every member is written, as null when none.
template <class Out> void writeField(Out &out, const QString &value)
{
    out.putString(value);
}

template <class Out> void writeField(Out &out, int value)
{
    out.putInt(value);
}

template <class Out> void writeField(Out &out, const QStringList &list)
{
    out.put('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            out.put(',');
        out.putString(list.at(i));
    }
    out.put(']');
}

template <class Out> void writeField(Out &out, VlessLocationNew value)
{
    out.putString(location(value));
}

template <class Out, class Record> void writeRecord(Out &out, const Record &record);

template <class Out> void writeField(Out &out, const XhttpParams &value)
{
    writeRecord(out, value);
}

template <class Out> void writeField(Out &out, const WsParams &value)
{
    writeRecord(out, value);
}

template <class Out> void writeField(Out &out, const FragmentParams &value)
{
    writeRecord(out, value);
}

template <class Out, class T> void writeField(Out &out, const std::optional<T> &value)
{
    if (value)
        writeField(out, *value);
    else
        out.put("null");
}

template <class Out> void writeField(Out &out, const std::vector<VlessStaticPtr> &entries)
{
    out.put('[');
    bool first = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 2 < entries.size())
            prefetch(entries[i + 2].get());
        if (i + 1 < entries.size())
            prefetchTexts(entries[i + 1].get());
        const VlessStaticNew *e = entries[i].get();
        if (!e)
            continue;
        if (!first)
            out.put(',');
        first = false;
        writeRecord(out, *e);
    }
    out.put(']');
}

// A record's members in their stored order, by its description. Member
// names are plain ASCII, written as they are.
template <class Out, class Record> void writeRecord(Out &out, const Record &record)
{
    char separator = '{';
    storedform::forEachMember<Record>([&](const auto &m, auto) {
        out.put(separator);
        separator = ',';
        out.putName(m.name);
        writeField(out, record.*m.field);
    });
    out.put('}');
}

template <bool Twice = false, class Buffer> void writeKeyList(Buffer &text, const std::vector<VpnKeyPtr> &keys)
{
    std::size_t entries = 0;
    for (const VpnKeyPtr &k : keys)
        entries += k->vlessStatics.size();
    const std::size_t expected = 64 + keys.size() * 128 + entries * 1024;
    text.resize(0);
    // A buffer left far too large by a longer list is given up.
    if (std::size_t(text.capacity()) > 4 * expected + (std::size_t(1) << 20))
        text = Buffer();
    TextWriter<Buffer, Twice> out(text);
    out.reserve(expected);
    out.put('[');
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i)
            out.put(',');
        writeRecord(out, *keys[i]);
    }
    out.put(']');
}

} // namespace

void appendStoredForm(std::string &out, const VlessStaticNew &entry)
{
    TextWriter<std::string> w(out);
    writeRecord(w, entry);
}

void appendStoredForm(std::string &out, const VpnKeyNew &key)
{
    TextWriter<std::string> w(out);
    writeRecord(w, key);
}

std::string storedKeyList(const std::vector<VpnKeyPtr> &keys)
{
    std::string text;
    writeKeyList(text, keys);
    return text;
}

QByteArray storedKeyListUtf8(const std::vector<VpnKeyPtr> &keys)
{
    QByteArray text;
    writeKeyList(text, keys);
    return text;
}

void writeStoredKeyList(QByteArray &text, const std::vector<VpnKeyPtr> &keys)
{
    writeKeyList(text, keys);
}

void writeStoredKeyListEscaped(QByteArray &text, const std::vector<VpnKeyPtr> &keys)
{
    writeKeyList<true>(text, keys);
}

} // namespace tovra
