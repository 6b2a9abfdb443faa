#pragma once

// The one JSON string escaper of the client, and a strict UTF-8 check. The
// preference store, the stored key list and the core configurations write
// their strings through it: quote, backslash and the control characters are
// escaped (the short forms where JSON has them, else \u00xx with lower-case
// hex digits), everything else, UTF-8 included, stays as it is. That is
// byte for byte what the JSON library's compact dump writes.

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define TOVRA_JSON_TEXT_SSE2 1
#else
#define TOVRA_JSON_TEXT_SSE2 0
#endif

namespace tovra::jsontext {

// Extra bytes each byte takes when escaped: 1 for the short forms, 5 for
// \u00XX, 0 for bytes that stay as they are.
inline constexpr std::array<unsigned char, 256> kEscapeExtra = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 5; // \u00XX
    for (const char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'})
        t[static_cast<unsigned char>(c)] = 1;
    return t;
}();

// The most bytes escaping `n` bytes can write (every byte a control character).
constexpr std::size_t maxEscapedSize(std::size_t n)
{
    return 6 * n;
}

// Writes the escape of one byte for which kEscapeExtra is non-zero; returns
// the position after it.
inline char *writeEscape(char *w, unsigned char c)
{
    static constexpr char kHex[] = "0123456789abcdef";
    *w++ = '\\';
    switch (c) {
    case '"':
        *w++ = '"';
        break;
    case '\\':
        *w++ = '\\';
        break;
    case '\n':
        *w++ = 'n';
        break;
    case '\r':
        *w++ = 'r';
        break;
    case '\t':
        *w++ = 't';
        break;
    case '\b':
        *w++ = 'b';
        break;
    case '\f':
        *w++ = 'f';
        break;
    default:
        *w++ = 'u';
        *w++ = '0';
        *w++ = '0';
        *w++ = kHex[c >> 4];
        *w++ = kHex[c & 0xF];
    }
    return w;
}

#if TOVRA_JSON_TEXT_SSE2
// The bytes among sixteen that must be escaped, as a bit mask.
inline unsigned escapeMask(__m128i v)
{
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl));
    return unsigned(_mm_movemask_epi8(stops));
}
#endif

// Escapes the UTF-8 text [p, end) into w, which must have room for
// maxEscapedSize(end - p) bytes plus 16; returns the position after the
// escaped text. No quotes are added.
inline char *escapeInto(char *w, const char *text, const char *textEnd)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = reinterpret_cast<const unsigned char *>(textEnd);
#if TOVRA_JSON_TEXT_SSE2
    // Sixteen bytes at a time. A block with bytes to escape is written piece
    // by piece: each run of plain bytes before one of them is stored as a
    // whole block (the surplus is overwritten next), so no byte is looked at
    // twice. Stores reach at most 16 bytes past what is kept.
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        unsigned mask = escapeMask(v);
        if (!mask) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(w), v);
            p += 16;
            w += 16;
            continue;
        }
        const unsigned char *from = p;
        do {
            const unsigned char *special = p + std::countr_zero(mask);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
            w += special - from;
            const unsigned char c = *special;
            if (c == '"' || c == '\\') { // by far the most common (JSON text kept as a value)
                w[0] = '\\';
                w[1] = char(c);
                w += 2;
            } else {
                w = writeEscape(w, c);
            }
            from = special + 1;
            mask &= mask - 1;
        } while (mask);
        std::memcpy(w, from, std::size_t(p + 16 - from));
        w += p + 16 - from;
        p += 16;
    }
#endif
    for (; p != end; ++p) {
        if (kEscapeExtra[*p])
            w = writeEscape(w, *p);
        else
            *w++ = char(*p);
    }
    return w;
}

// Appends UTF-8 text to `out` as a JSON string literal, quotes included.
inline void appendQuoted(std::string &out, std::string_view text)
{
    const std::size_t at = out.size();
    out.resize(at + maxEscapedSize(text.size()) + 2 + 16);
    char *w = out.data() + at;
    *w++ = '"';
    w = escapeInto(w, text.data(), text.data() + text.size());
    *w++ = '"';
    out.resize(std::size_t(w - out.data()));
}

// ---- text escaped twice: a JSON text kept as a JSON string's value ----
//
// A JSON text stored as the value of a JSON string (the preference file
// holds the key list so) is escaped once for its own strings and again as a
// whole. Its writer can emit that form at once: structural quotes become \"
// and each string's content is escaped twice. Escaping the once-escaped text
// again gives the same bytes.

// The most bytes escaping `n` bytes twice can write (\u00XX becomes \\u00XX).
constexpr std::size_t maxEscapedTwiceSize(std::size_t n)
{
    return 7 * n;
}

// Writes the twice-escaped form of one byte for which kEscapeExtra is
// non-zero; returns the position after it.
inline char *writeEscapeTwice(char *w, unsigned char c)
{
    char once[8];
    const char *end = writeEscape(once, c);
    for (const char *p = once; p != end; ++p) {
        if (*p == '\\' || *p == '"')
            *w++ = '\\';
        *w++ = *p;
    }
    return w;
}

// Escapes the UTF-8 text [p, end) twice into w, which must have room for
// maxEscapedTwiceSize(end - p) bytes plus 16; returns the position after it.
inline char *escapeTwiceInto(char *w, const char *text, const char *textEnd)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = reinterpret_cast<const unsigned char *>(textEnd);
#if TOVRA_JSON_TEXT_SSE2
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        unsigned mask = escapeMask(v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w), v);
        if (!mask) {
            p += 16;
            w += 16;
            continue;
        }
        const int plain = std::countr_zero(mask);
        w = writeEscapeTwice(w + plain, p[plain]);
        p += plain + 1;
    }
#endif
    for (; p != end; ++p) {
        if (kEscapeExtra[*p])
            w = writeEscapeTwice(w, *p);
        else
            *w++ = char(*p);
    }
    return w;
}

namespace detail {
enum class Unescape { check, copy, inPlace };
// The unescaping of unescapeInto(): `check` stores nothing (w only
// advances), `copy` writes to another buffer, `inPlace` to the text's own
// bytes (w never passes p).
template <Unescape kMode> inline char *unescapeScan(char *w, const char *p, const char *end)
{
    constexpr bool kWrite = kMode != Unescape::check;
    auto put = [](char *&at, char c) {
        if constexpr (kWrite)
            *at = c;
        ++at;
    };
    for (;;) {
#if TOVRA_JSON_TEXT_SSE2
        // Sixteen bytes at a time up to the next backslash.
        bool found = false;
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
            // In place, all sixteen bytes may be stored only where none is
            // still to be read: a block holding a backslash, while the text
            // has shrunk by less than sixteen bytes, moves only its bytes
            // before the backslash.
            const bool whole = kMode == Unescape::copy || (kMode == Unescape::inPlace && (!mask || p - w >= 16));
            if (whole)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(w), v);
            if (mask) {
                const int plain = std::countr_zero(mask);
                if (kMode == Unescape::inPlace && !whole)
                    std::memmove(w, p, std::size_t(plain));
                p += plain;
                w += plain;
                found = true;
                break;
            }
            p += 16;
            w += 16;
        }
        if (!found)
#endif
        {
            while (p != end && *p != '\\') {
                if constexpr (kWrite)
                    *w = *p;
                ++w;
                ++p;
            }
            if (p == end)
                return w;
        }
        if (end - p < 2)
            return nullptr;
        switch (p[1]) {
        case '"':
        case '\\':
            put(w, p[1]);
            p += 2;
            continue;
        case 'n':
            put(w, '\n');
            p += 2;
            continue;
        case 'r':
            put(w, '\r');
            p += 2;
            continue;
        case 't':
            put(w, '\t');
            p += 2;
            continue;
        case 'b':
            put(w, '\b');
            p += 2;
            continue;
        case 'f':
            put(w, '\f');
            p += 2;
            continue;
        case 'u': {
            if (end - p < 6 || p[2] != '0' || p[3] != '0')
                return nullptr;
            int value = 0;
            for (int i = 4; i < 6; ++i) {
                const char h = p[i];
                const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
                if (digit < 0)
                    return nullptr;
                value = value * 16 + digit;
            }
            if (value >= 0x20)
                return nullptr;
            put(w, char(value));
            p += 6;
            continue;
        }
        default:
            return nullptr;
        }
    }
}
} // namespace detail

// The text whose escaped form (as escapeInto() writes it, without quotes)
// is [p, end), written to w, which must have room for end - p bytes plus
// 16; returns the position after it, or nullptr when the text holds an
// escape that escapeInto() never writes (the caller then leaves the text to
// a full JSON reader). The text is never longer than its escaped form, so w
// may be p itself (unescaping in place, no room needed); a failure then
// leaves [p, end) partly overwritten, which canUnescape() avoids.
inline char *unescapeInto(char *w, const char *p, const char *end)
{
    return w == p ? detail::unescapeScan<detail::Unescape::inPlace>(w, p, end)
                  : detail::unescapeScan<detail::Unescape::copy>(w, p, end);
}

// Whether unescapeInto() succeeds on [p, end); nothing is written.
inline bool canUnescape(const char *p, const char *end)
{
    return detail::unescapeScan<detail::Unescape::check>(const_cast<char *>(p), p, end) != nullptr;
}

// Length of the well-formed multi-byte UTF-8 character at p (2 to 4), or 0
// when it is malformed: strict UTF-8, no overlong forms, no surrogates,
// nothing past U+10FFFF. p[0] must be at least 0x80 and p before end.
inline int multiByteLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = p[0];
    int follow = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        follow = 2;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        follow = 3;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (end - p <= follow || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i <= follow; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return follow + 1;
}

} // namespace tovra::jsontext
