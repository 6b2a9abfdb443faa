#pragma once

// Owning handles of the OpenSSL objects the test tools make (keys,
// certificates, memory streams) and the text of OpenSSL's last error.

#include <QLatin1String>
#include <QString>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace tovra::openssl {

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509 *p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO *p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

// "WHAT failed: " and the reason of the oldest error queued in this thread.
inline QString opensslError(const char *what)
{
    const unsigned long code = ERR_get_error();
    char buf[256] = {};
    if (code)
        ERR_error_string_n(code, buf, sizeof buf);
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QLatin1String(buf));
}

} // namespace tovra::openssl
