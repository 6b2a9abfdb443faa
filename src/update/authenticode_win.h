#pragma once

// The Authenticode check of a downloaded installer on Windows, in plain C++ on
// the Win32 API (the Windows test program builds it without Qt).

#include <string>

namespace tovra::authenticode {

enum class Verdict { valid, notSigned, changed, untrusted, otherPublisher, invalid };

struct Outcome {
    Verdict verdict = Verdict::invalid;
    long status = 0;      // WinVerifyTrust's answer
    std::wstring signer;  // the signing certificate's subject name, when valid
};

// WinVerifyTrust on the file (whole chain, revocation included, no user
// interface), then the signer's subject name compared with `publisher`; an
// empty publisher never matches.
Outcome check(const std::wstring &path, const std::wstring &publisher);

} // namespace tovra::authenticode
