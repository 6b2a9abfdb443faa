#include "win_command_line.h"

namespace tovra::wincmd {

std::wstring quoteArgument(const std::wstring &arg)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // The backslashes before a quote are doubled, and the quote escaped.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(c);
        backslashes = 0;
    }
    // Backslashes before the closing quote are doubled.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring buildCommandLine(const std::wstring &program, const std::vector<std::wstring> &args)
{
    std::wstring line = quoteArgument(program);
    for (const std::wstring &a : args) {
        line.push_back(L' ');
        line += quoteArgument(a);
    }
    return line;
}

} // namespace tovra::wincmd
