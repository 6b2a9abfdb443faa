#pragma once

// The one JSON string escaper of the client. Quote, backslash and the
// control characters are escaped (the short forms where JSON has them, else
// \u00xx with lower-case hex digits); everything else, UTF-8 included, stays
// as it is. That is byte for byte what the JSON library's compact dump writes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra::jsontext {

// Appends the escaped form of the UTF-8 text to `out`, without quotes.
inline void appendEscaped(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t plain = 0; // start of the run of bytes that stay as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        out += '\\';
        switch (c) {
        case '"':
        case '\\':
            out += char(c);
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        default:
            out += "u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
}

// Appends UTF-8 text to `out` as a JSON string literal, quotes included.
inline void appendQuoted(std::string &out, std::string_view text)
{
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

} // namespace tovra::jsontext
