#include "throwaway_ca.h"

#include "openssl_handles.h"

#include <QFile>
#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tovra::fake {

namespace {

using openssl::Bio;
using openssl::Cert;
using openssl::opensslError;
using openssl::Pkey;

bool addExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

Cert makeCert(EVP_PKEY *key, const QByteArray &commonName)
{
    Cert cert(X509_new());
    if (!cert)
        return nullptr;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()),
                           static_cast<int64_t>(QRandomGenerator::global()->generate64() >> 2));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Tovra fake service"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1,
                               0);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

bool writeFile(const QString &path, const QByteArray &data, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

QByteArray certPem(X509 *cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<int>(len));
}

QByteArray keyPem(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<int>(len));
}

} // namespace

ThrowawayCa makeThrowawayCa(const QString &folder, const QStringList &dnsNames, const QStringList &ipAddresses, QString *error)
{
    ThrowawayCa out;
    Pkey caKey(EVP_EC_gen("P-256"));
    Pkey serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        *error = opensslError("key generation");
        return {};
    }

    Cert ca = makeCert(caKey.get(), "Tovra fake service throw-away CA");
    if (!ca) {
        *error = opensslError("X509_new");
        return {};
    }
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    if (!addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        !X509_sign(ca.get(), caKey.get(), EVP_sha256())) {
        *error = opensslError("CA certificate");
        return {};
    }

    const QByteArray cn = dnsNames.isEmpty() ? QByteArray("localhost") : dnsNames.first().toLatin1();
    Cert server = makeCert(serverKey.get(), cn);
    if (!server) {
        *error = opensslError("X509_new");
        return {};
    }
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    QStringList sans;
    for (const QString &d : dnsNames)
        sans << QStringLiteral("DNS:") + d;
    for (const QString &ip : ipAddresses)
        sans << QStringLiteral("IP:") + ip;
    if (!addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyAgreement") ||
        !addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        !addExtension(server.get(), ca.get(), NID_subject_alt_name, sans.join(QLatin1Char(',')).toLatin1()) ||
        !X509_sign(server.get(), caKey.get(), EVP_sha256())) {
        *error = opensslError("server certificate");
        return {};
    }

    out.caFile = folder + QStringLiteral("/ca.pem");
    out.serverCertFile = folder + QStringLiteral("/server.pem");
    out.serverKeyFile = folder + QStringLiteral("/server.key");
    if (!writeFile(out.caFile, certPem(ca.get()), error) ||
        !writeFile(out.serverCertFile, certPem(server.get()) + certPem(ca.get()), error) ||
        !writeFile(out.serverKeyFile, keyPem(serverKey.get()), error))
        return {};
    QFile::setPermissions(out.serverKeyFile, QFile::ReadOwner | QFile::WriteOwner);
    return out;
}

} // namespace tovra::fake
