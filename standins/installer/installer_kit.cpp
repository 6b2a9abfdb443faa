#include "installer_kit.h"

#include "openssl_handles.h"

#include <QFile>
#include <QRandomGenerator>

#include <optional>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tovra::installer {

namespace {

using openssl::Bio;
using openssl::Cert;
using openssl::opensslError;
using openssl::Pkey;

struct Identity {
    Pkey key;
    Cert cert;
};

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `commonName`, signed by `issuer` (itself
// when null).
std::optional<Identity> makeIdentity(const QString &commonName, const Identity *issuer, bool ca, bool codeSigning)
{
    Identity id;
    id.key.reset(EVP_EC_gen("P-256"));
    id.cert.reset(X509_new());
    if (!id.key || !id.cert)
        return std::nullopt;
    X509 *cert = id.cert.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert), static_cast<int64_t>(QRandomGenerator::global()->generate64() >> 2));
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Tovra stand-in signing"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509_set_pubkey(cert, id.key.get());
    X509 *issuerCert = issuer ? issuer->cert.get() : cert;
    bool ok = addExtension(cert, issuerCert, NID_subject_key_identifier, "hash") &&
              addExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
    if (ca)
        ok = ok && addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    else
        ok = ok && addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature") &&
             addExtension(cert, issuerCert, NID_ext_key_usage, codeSigning ? "codeSigning" : "serverAuth");
    if (!ok || X509_sign(cert, issuer ? issuer->key.get() : id.key.get(), EVP_sha256()) <= 0)
        return std::nullopt;
    return id;
}

} // namespace

QByteArray withBehaviour(const QByteArray &program, const Behaviour &behaviour)
{
    return program + "\nTOVRA-INSTALLER-BEHAVIOUR:exit=" + QByteArray::number(behaviour.exitCode) +
           " sleep=" + QByteArray::number(behaviour.sleepMs) + " stderr=" + behaviour.errorOutput.toHex() +
           " signal=" + QByteArray::number(behaviour.crashSignal) + "\n";
}

struct CodeSigning::Keys {
    std::optional<Identity> ca;
    std::optional<Identity> untrustedCa;
    QMap<QString, std::shared_ptr<Identity>> signers;
};

CodeSigning::CodeSigning() : m_keys(std::make_unique<Keys>()) {}
CodeSigning::~CodeSigning() = default;

bool CodeSigning::create(const QString &folder, QString *error)
{
    m_keys->ca = makeIdentity(QStringLiteral("Tovra stand-in code-signing CA"), nullptr, true, false);
    m_keys->untrustedCa = makeIdentity(QStringLiteral("Untrusted code-signing CA"), nullptr, true, false);
    if (!m_keys->ca || !m_keys->untrustedCa) {
        *error = opensslError("making the code-signing authority");
        return false;
    }
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), m_keys->ca->cert.get());
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    m_caFile = folder + QStringLiteral("/code-signing-ca.pem");
    QFile f(m_caFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data, size) != size) {
        *error = QStringLiteral("cannot write %1").arg(m_caFile);
        m_caFile.clear();
        return false;
    }
    return true;
}

bool CodeSigning::addSigner(const QString &id, const QString &commonName, Issuer issuer, Usage usage)
{
    const std::optional<Identity> &by = issuer == Issuer::Trusted ? m_keys->ca : m_keys->untrustedCa;
    if (!by)
        return false;
    auto signer = makeIdentity(commonName, &*by, false, usage == Usage::CodeSigning);
    if (!signer)
        return false;
    m_keys->signers.insert(id, std::make_shared<Identity>(std::move(*signer)));
    return true;
}

QByteArray CodeSigning::sign(const QByteArray &content, const QString &id) const
{
    const auto signer = m_keys->signers.value(id);
    if (!signer)
        return QByteArray();
    Bio in(BIO_new_mem_buf(content.constData(), int(content.size())));
    CMS_ContentInfo *cms = CMS_sign(signer->cert.get(), signer->key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY);
    if (!cms)
        return QByteArray();
    Bio out(BIO_new(BIO_s_mem()));
    const bool ok = i2d_CMS_bio(out.get(), cms) == 1;
    CMS_ContentInfo_free(cms);
    if (!ok)
        return QByteArray();
    char *data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    QByteArray result = content;
    result.append(data, size);
    const quint32 n = quint32(size);
    const char length[4] = {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char((n >> 24) & 0xff)};
    result.append(length, 4);
    result.append("TOVRASIG", 8);
    return result;
}

} // namespace tovra::installer
