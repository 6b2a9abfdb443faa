#pragma once

// Command lines for Windows programs, as the C runtime and CommandLineToArgvW
// split them again: each argument arrives exactly as given, whatever spaces,
// tabs, double quotes and backslashes it holds. Plain C++ (no Qt), so that the
// Windows pieces built without Qt share it.

#include <string>
#include <vector>

namespace tovra::wincmd {

// One argument, always quoted: wrapped in double quotes, every
// double quote escaped with a backslash, and the backslashes before a double
// quote (or before the closing quote) doubled.
std::wstring quoteArgument(const std::wstring &arg);
// The program (quoted the same way) followed by its arguments, separated by
// single spaces.
std::wstring buildCommandLine(const std::wstring &program, const std::vector<std::wstring> &args);

} // namespace tovra::wincmd
