#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace tovra {

// The installation's settings: endpoints and credentials of the service,
// read from "settings.json" in the installation directory. Nothing of it is
// compiled into the binary. A missing or malformed file leaves every value
// empty; each feature then fails the way it fails without an answer.
struct Settings {
    QStringList apiBaseUrls;             // three key-API mirrors, each ending in "/api/"
    QString listAccessCode;              // "secret_code" of the allowed-list requests
    QString transferAccessCode;          // "secret_code" of the QR transfer requests
    QString adminApiBaseUrl;             // admin back-end, ending in "/api"
    QString adminSecret;                 // header "X-App-Secret"
    QStringList subscriptionMirrorHosts; // ten subscription mirror hosts, in order
    QMap<QString, QString> defaultLinks; // the links catalogue's defaults by JSON key
    QString supportAccount;              // the support account's name in the messenger
    QString reserveUpdateBaseUrl;        // ends in "/"
    QString updateHost;
    int updatePort = 22;
    QString updateUser;
    QString updatePrivateKey;   // OpenSSH private key, PEM text
    QString updateHostKey;      // the host key the update host must present
    QString installerPublisher; // code-signing identity an installer must carry
    QString probeUrl;           // plain-HTTP connectivity probe answering 204
    QStringList extraCaFiles;   // extra CA certificates to trust (demo and tests)

    // Settings problems found while reading, by setting name (never a value):
    // a service endpoint that is not an absolute "https://" URL. Such an
    // endpoint is left empty, so it is never contacted; a key-API mirror
    // keeps its place in the list as an empty text.
    QStringList problems;

    // Reads the file; on any problem returns empty settings and sets *problem
    // to a text that names it (never a value from the file).
    static Settings fromFile(const QString &path, QString *problem = nullptr);
    static Settings fromJson(const QByteArray &json, QString *problem = nullptr);

    // The start-up read: "settings.json" in the working directory (or the
    // file at `path`), the extra CA certificates installed as trusted for
    // every TLS connection and, on a problem (an unreadable file, or the
    // endpoint problems above), one log line naming it. The caller hands
    // the result to what needs it.
    static Settings load();
    static Settings loadFrom(const QString &path);
};

// Adds the certificates in these PEM files to the default TLS configuration.
// Returns the number of certificates added.
int trustExtraCaFiles(const QStringList &files);

// True for an absolute "https://" URL with a host: the only form a service
// endpoint may take (the access codes and the admin secret travel in its
// requests).
bool isHttpsEndpoint(const QString &url);

} // namespace tovra
