#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace tovra {

// The code-signature check of a downloaded installer: the file must carry a
// valid signature over all of its bytes, made with a certificate that chains
// to a trusted root and is meant for code signing, whose subject names
// `publisher`.
//
// Windows: Authenticode through WinVerifyTrust, then the signer
// certificate's subject name. Elsewhere the installer carries a detached CMS
// signature (DER) over the bytes before it, in a trailer at the end of the
// file:
//
//   <signed bytes> <CMS signature, n bytes> <n, 4 bytes little-endian> "TOVRASIG"
//
// checked with OpenSSL against the system's trust store plus
// `extraCaFiles`. The failure text says what is wrong, in a few words.
Status checkInstallerSignature(const QString &path, const QString &publisher, const QStringList &extraCaFiles);

// The trailer's closing bytes.
inline constexpr char kInstallerSignatureMagic[] = "TOVRASIG";

} // namespace tovra
