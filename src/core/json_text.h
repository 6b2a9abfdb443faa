#pragma once

// The one JSON string escaper of the client. Quote, backslash and the
// control characters are escaped (the short forms where JSON has them, else
// \u00xx with lower-case hex digits); everything else, UTF-8 included, stays
// as it is. That is byte for byte what the JSON library's compact dump writes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra::jsontext {

// What each byte is escaped as: 0 when it stays as it is, else the letter
// after the backslash ('u' for \u00xx).
inline constexpr auto kEscapeLetter = [] {
    struct Table {
        char letter[256] = {};
    } t;
    for (int c = 0; c < 0x20; ++c)
        t.letter[c] = 'u';
    t.letter[int('\b')] = 'b';
    t.letter[int('\f')] = 'f';
    t.letter[int('\n')] = 'n';
    t.letter[int('\r')] = 'r';
    t.letter[int('\t')] = 't';
    t.letter[int('"')] = '"';
    t.letter[int('\\')] = '\\';
    return t;
}();

// Appends the escaped form of the UTF-8 text to `out`, without quotes.
// Escaped a block at a time into a buffer of the worst case's size, which
// is then appended whole.
inline void appendEscaped(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    constexpr std::size_t kBlock = 512;
    char buffer[kBlock * 6];
    while (!text.empty()) {
        const std::size_t n = text.size() < kBlock ? text.size() : kBlock;
        char *w = buffer;
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            const char letter = kEscapeLetter.letter[c];
            if (!letter) {
                *w++ = char(c);
                continue;
            }
            *w++ = '\\';
            *w++ = letter;
            if (letter == 'u') {
                *w++ = '0';
                *w++ = '0';
                *w++ = kHex[c >> 4];
                *w++ = kHex[c & 0xF];
            }
        }
        out.append(buffer, std::size_t(w - buffer));
        text.remove_prefix(n);
    }
}

// Appends UTF-8 text to `out` as a JSON string literal, quotes included.
inline void appendQuoted(std::string &out, std::string_view text)
{
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

} // namespace tovra::jsontext
