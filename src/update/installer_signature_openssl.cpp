/*
 * Checks, outside Windows, a detached CMS signature appended to the installer itself. Read from
 * its end, the file holds a magic string, a four-byte length, the signature, and then the signed
 * content. The check walks that trailer backwards, parses the signature, builds a trust store,
 * verifies content and chain in one call, and last looks at who signed. The signer tests must
 * follow the verification, which is what fills the signer list. Refusals leave through fail(),
 * which also empties OpenSSL's per-thread error queue.
 */
#ifndef _WIN32

#include "installer_signature.h"
#include "update/update_native.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

namespace tovra {

namespace {

struct BioFree {
    void operator()(BIO *p) const { BIO_free(p); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
};
struct StoreFree {
    void operator()(X509_STORE *p) const { X509_STORE_free(p); }
};
// Frees the list alone: the certificates that CMS_get0_signers hands out still belong to the CMS
// object.
struct SignersFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};

Status fail(const QString &text)
{
    ERR_clear_error();
    return Status::failure(text);
}

// The last reason OpenSSL gave, for the untrusted-signer case.
QString opensslReason()
{
    // The queue is emptied oldest first, so `last` ends as the newest entry. This has to run
    // before fail() clears the queue.
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (!last)
        return QString();
    const char *reason = ERR_reason_error_string(last);
    return reason ? QString::fromLatin1(reason) : QString();
}

// Takes the first common name when there are several; a certificate without one gives an empty
// string.
QString commonName(X509 *cert)
{
    X509_NAME *subject = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0)
        return QString();
    ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return QString();
    // The explicit length keeps an embedded NUL in the name, so such a name does not compare equal
    // to its shorter beginning.
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return name;
}

} // namespace

Status update_native::checkSignatureWithOpenSsl(const QString &path, const QString &publisher,
                                                const QStringList &extraCaFiles)
{
    ERR_clear_error();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the file cannot be read"));
    const qint64 size = file.size();
    constexpr qint64 magicSize = sizeof kInstallerSignatureMagic - 1;
    constexpr qint64 trailerSize = 4 + magicSize;
    if (size < trailerSize)
        return fail(QStringLiteral("the file is not signed"));
    // The mapping ends with `file`, and the memory BIOs below point into it without copying, so
    // `file` must outlive them.
    const uchar *bytes = file.map(0, size);
    if (!bytes)
        return fail(QStringLiteral("the file cannot be read"));
    if (std::memcmp(bytes + size - magicSize, kInstallerSignatureMagic, magicSize) != 0)
        return fail(QStringLiteral("the file is not signed"));
    const uchar *lengthBytes = bytes + size - trailerSize;
    // Little-endian: the bytes 10 27 00 00 (hex) give 16 + 39 × 256 = 10000.
    const quint32 signatureSize =
        quint32(lengthBytes[0]) | quint32(lengthBytes[1]) << 8 | quint32(lengthBytes[2]) << 16 | quint32(lengthBytes[3]) << 24;
    // Bounds the length before it serves as an offset, so that contentSize cannot go negative.
    if (signatureSize == 0 || qint64(signatureSize) > size - trailerSize)
        return fail(QStringLiteral("the file's signature is damaged"));
    const qint64 contentSize = size - trailerSize - signatureSize;
    const uchar *signature = bytes + contentSize;

    std::unique_ptr<BIO, BioFree> signatureBio(BIO_new_mem_buf(signature, int(signatureSize)));
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(signatureBio ? d2i_CMS_bio(signatureBio.get(), nullptr) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get()))
        return fail(QStringLiteral("the file's signature is damaged"));

    // The system's trust store and the installation's extra authorities.
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return fail(QStringLiteral("the trust store cannot be read"));
    for (const QString &caFile : extraCaFiles) {
        if (X509_STORE_load_file(store.get(), QFile::encodeName(caFile).constData()) != 1)
            return fail(QStringLiteral("a trusted certificate file cannot be read"));
    }
    // The chain is checked for any purpose here; the signer must then be a
    // code-signing certificate (below), as Authenticode requires.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

    std::unique_ptr<BIO, BioFree> content(BIO_new_mem_buf(bytes, int(contentSize)));
    if (!content || contentSize > INT_MAX)
        return fail(QStringLiteral("the file cannot be read"));
    ERR_clear_error();
    // CMS_BINARY digests the content as it stands; the line-ending conversion for text would
    // change an executable's digest.
    if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1) {
        // The first reason is the one that stopped the check.
        const int reason = ERR_GET_REASON(ERR_peek_error());
        if (reason == CMS_R_CERTIFICATE_VERIFY_ERROR)
            return fail(QStringLiteral("the signer is not trusted"));
        if (reason == CMS_R_VERIFICATION_FAILURE || reason == CMS_R_CONTENT_VERIFY_ERROR)
            return fail(QStringLiteral("the file was changed after it was signed"));
        return fail(QStringLiteral("the signature is not valid (%1)").arg(opensslReason()));
    }

    std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1)
        return fail(QStringLiteral("the file must carry exactly one signature"));
    X509 *signer = sk_X509_value(signers.get(), 0);
    // The flag has to be tested too: for a certificate with no extended key usage OpenSSL reports
    // all usage bits set, and the second test alone would pass.
    if (!(X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
        return fail(QStringLiteral("the signer's certificate is not for code signing"));
    // An empty publisher is refused first, since a signer without a common name would otherwise
    // equal it.
    if (publisher.isEmpty() || commonName(signer) != publisher)
        return fail(QStringLiteral("the file is signed by another publisher"));
    ERR_clear_error();
    return okStatus();
}

} // namespace tovra

#endif
