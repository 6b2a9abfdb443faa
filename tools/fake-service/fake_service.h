#pragma once

#include "core/settings.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QSslSocket;
class QTcpServer;

namespace tovra::fake {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One scripted answer.
struct Reply {
    int status = 200;
    QByteArray body;
    Headers headers; // added to Content-Length and Connection
    int delayMs = 0; // wait before answering (or before closing, for Close)
    enum class Mode {
        Answer, // the whole answer
        Stall,  // the headers and half of the body, then nothing until the client gives up
        Close,  // close the connection without any answer
        Endless, // the headers (no Content-Length), the body, then filler bytes without end
    } mode = Mode::Answer;
    // Streamed bodies (installer downloads): the body goes out in pieces of
    // chunkSize bytes with chunkDelayMs between them. 0 sends it at once.
    int chunkSize = 0;
    int chunkDelayMs = 0;
    // Leaves out Content-Length; the end of the body is the end of the connection.
    bool omitContentLength = false;

    static Reply json(int status, const QByteArray &body, int delayMs = 0);
    static Reply stall(int status, const QByteArray &body);
    static Reply close(int delayMs = 0);
    // A JSON answer whose body never ends: `start`, then the byte `filler`
    // for as long as the client reads.
    static Reply endless(int status, const QByteArray &start, char filler = 'a');
    // A JSON answer sent gzip-compressed ("Content-Encoding: gzip") that
    // expands to `expandedBytes` zeros: a few KB per expanded MiB.
    static Reply gzipBomb(int status, qint64 expandedBytes);
    char filler = 'a';
};

// One request as the service received it.
struct Request {
    QString listener; // "api0", "admin", "127.0.0.5", ...
    QString host;     // host part of the Host header
    quint16 port = 0; // the listener's port
    QByteArray method;
    QString path; // path on the host, with its query
    Headers headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
};

// Answers built from the request (the demo's QR transfer counts polls per
// transfer secret, for example).
using Handler = std::function<Reply(const Request &)>;

// An HTTPS fake of the service's back-ends on loopback: the three key-API
// mirrors, the admin back-end, the ten subscription mirror hosts and two
// hosts for installer downloads. Every listener picks a free port at start.
//
// It is strict: a request is answered only when a test scripted its
// listener, method and path; any other request is answered 404 and listed in
// unexpected(). Requests to the key API and to the admin back-end are also
// checked for the form the client must use (method, JSON body with its keys
// in order, headers); a request that breaks the form is answered 400 and
// listed in unexpected(). A wrong access code or admin secret is answered 403
// like the real service would and is not listed.
class FakeService : public QObject {
    Q_OBJECT
public:
    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    // Makes the throw-away CA and opens every listener. False and
    // errorString() on failure.
    bool start();
    // Before start(): the port the ten subscription hosts take when it is
    // free on all of them (another free one otherwise).
    void preferSubscriptionPort(quint16 port) { m_preferredSubscriptionPort = port; }
    QString errorString() const;

    QString caFile() const;
    QString apiBaseUrl(int mirror) const;  // "https://127.0.0.1:<port>/api/", mirror 0..2
    QString adminBaseUrl() const;          // "https://127.0.0.1:<port>/api"
    QStringList subscriptionHosts() const; // "127.0.0.2" ... "127.0.0.11"
    quint16 subscriptionPort() const;      // the one port they share
    // "https://<host>:<subscriptionPort>/<path without leading slash>"
    QString subscriptionUrl(const QString &host, const QString &path) const;
    QString updateBaseUrl() const;  // "https://127.0.0.1:<port>/files/" (listener "update")
    QString reserveBaseUrl() const; // "https://127.0.0.1:<port>/files/" (listener "reserve")
    quint16 port(const QString &listener) const;
    QStringList listeners() const;

    // The credentials this service accepts (formed like the real ones).
    QString listAccessCode() const { return m_listAccessCode; }
    QString transferAccessCode() const { return m_transferAccessCode; }
    QString adminSecret() const { return m_adminSecret; }

    // Queues an answer for `method` `path` (path on the host; with a "?" the
    // query must match too, without one any query matches) on `listener`:
    // "api0", "api1", "api2", "admin", "update", "reserve" or a subscription
    // host such as "127.0.0.5". Answers are used in the order queued; the last
    // one stays and answers every later request.
    void script(const QString &listener, const QByteArray &method, const QString &path, const Reply &reply);
    // The same answer on the three key-API mirrors.
    void scriptAllMirrors(const QByteArray &method, const QString &path, const Reply &reply);
    // Answers built per request; replaces queued answers of that endpoint.
    void handle(const QString &listener, const QByteArray &method, const QString &path, const Handler &handler);
    void clearScripts();

    // A refusing listener is closed: connections are refused at once.
    void setRefusing(const QString &listener, bool refusing);

    // A silent listener accepts connections and then does nothing: no TLS
    // handshake, no answer (a host that swallows requests).
    void setSilent(const QString &listener, bool silent);

    // Bytes of endless bodies sent so far, over all connections.
    qint64 endlessBytesSent() const { return m_endlessBytes; }

    QList<Request> requests() const;
    QList<Request> requests(const QString &listener) const;
    void clearRequests();
    // One line per request that was not scripted or broke the request form.
    QStringList unexpected() const;

    // Settings pointing every endpoint of the client at this service, with
    // extraCaFiles = {caFile()} and the link defaults "https://default.test/<key>".
    Settings settings() const;

    // Endpoint paths on the hosts.
    static inline const QString kAllowedDomainPath = QStringLiteral("/api/get_allowed_domain/");
    static inline const QString kAllowedSniPath = QStringLiteral("/api/get_allowed_sni/");
    static inline const QString kNewQrPath = QStringLiteral("/api/new_qr_connect/");
    static inline const QString kGetQrPath = QStringLiteral("/api/get_qr_connect/");
    static inline const QString kVersionPath = QStringLiteral("/api/app_version/check");
    static inline const QString kLinksPath = QStringLiteral("/api/app_links");

signals:
    // After each request has been recorded (before it is answered).
    void requestReceived(const tovra::fake::Request &request);
    // With the line that unexpected() gains.
    void unexpectedRequest(const QString &line);

private:
    struct Listener;
    struct Endpoint {
        QList<Reply> replies;
        Handler handler;
    };

    bool openListener(Listener &l, QString *error);
    void onConnection(Listener *l);
    void onReadyRead(QSslSocket *socket, Listener *l);
    void dispatch(QSslSocket *socket, const Request &request);
    QString checkForm(const Request &request, int *status) const;
    void answer(QSslSocket *socket, const Reply &reply);
    void sendBody(QSslSocket *socket, const QByteArray &body, qsizetype from, int chunkSize, int chunkDelayMs);
    Listener *find(const QString &name) const;

    QString m_error;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_caFile;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    QList<Listener *> m_listeners;
    QHash<QString, Endpoint> m_endpoints;
    QList<Request> m_requests;
    QStringList m_unexpected;
    QString m_listAccessCode;
    QString m_transferAccessCode;
    QString m_adminSecret;
    qint64 m_endlessBytes = 0;
    quint16 m_preferredSubscriptionPort = 0;
};

} // namespace tovra::fake

Q_DECLARE_METATYPE(tovra::fake::Request)
