#pragma once

// Small pieces for writing and checking JSON text by hand, shared by the
// preference store and the stored key list, which handle megabytes of it.

#include <array>

namespace tovra::jsontext {

// Extra bytes each byte takes when escaped in a JSON string literal: quote,
// backslash and the control characters (short forms where JSON has them);
// everything else, UTF-8 included, stays as it is.
inline constexpr std::array<unsigned char, 256> kEscapeExtra = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 5; // \u00XX
    for (const char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'})
        t[static_cast<unsigned char>(c)] = 1;
    return t;
}();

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
