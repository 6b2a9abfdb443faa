#pragma once

#include "backend/network_requests.h"
#include "core/result.h"
#include "core/settings.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace tovra {

class BodyInflater;

// Time limits of one HTTP request. A negative value means no limit.
//
// - total: the whole request, from sending until the last byte of the body.
// - send: from the start until the request has been sent completely: the
//   connection, the TLS handshake and the body (there is no separate
//   connection limit). A request without a body has no send phase.
// - receive: after the request was sent (from the start for a request without
//   a body), the wait for the first bytes of the answer, and then every pause
//   between two pieces of the body.
struct HttpLimits {
    std::chrono::milliseconds total{-1};
    std::chrono::milliseconds send{-1};
    std::chrono::milliseconds receive{-1};
    // The largest body read; a longer one ends the request as a transport
    // failure while it streams.
    qint64 maxBodyBytes = kMaxAnswerBytes;
    // The run's registry of requests, which follows the request, holds it
    // during start-up and refuses it at the end; none given: none of that.
    NetworkRequestsRef requests;

    // An answer of the key API or the admin back-end.
    static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;
    // A subscription's body.
    static constexpr qint64 kMaxSubscriptionBytes = 32 * 1024 * 1024;
    // The headers of any answer, names and values together.
    static constexpr qint64 kMaxHeaderBytes = 64 * 1024;
};

// Takes a reply's body as it arrives, so that the reply never buffers more
// than one piece, and fails the reply (aborting it) once the body, its
// announced Content-Length or, for a compressed body, what it expands to
// exceeds the limit, or when its headers are too large (over
// HttpLimits::kMaxHeaderBytes, or beyond what Qt reads). A child of the
// reply. It expands a compressed body itself only when its request asked for
// one by name (prepareForBodyReader()); otherwise Qt has expanded it already,
// unbounded by this reader's limit, so every request read here is prepared.
class BodyReader : public QObject {
    Q_OBJECT
public:
    BodyReader(QNetworkReply *reply, qint64 maxBytes);
    ~BodyReader() override;

    // Asks for compressed answers itself, so that this reader (not Qt)
    // expands them, bounded by its limit.
    static void prepareForBodyReader(QNetworkRequest &request);

    bool failed() const { return !m_failure.isEmpty(); }
    // "the answer is larger than N bytes", "the answer's headers are larger
    // than N bytes", ...
    QString failureText() const { return m_failure; }
    // The body read so far and what the reply still holds.
    QByteArray takeBody();

private:
    void readAvailable();
    void checkAnnounced();
    void fail(const QString &why);
    QString tooLarge() const;

    QNetworkReply *m_reply;
    qint64 m_maxBytes;
    QByteArray m_body;
    QString m_failure;
    std::unique_ptr<BodyInflater> m_inflater;
};

// An HTTP answer of any status.
struct HttpResponse {
    int statusCode = 0;
    QByteArray rawBody;
    // The body decoded: a JSON object or array as such, any other body as a
    // text, an empty body as Null.
    QJsonValue data;

    bool hasBody() const { return !data.isNull() && !data.isUndefined(); }
};

// One request on `nam` with the JSON body `body` (empty: none). Every request
// of the back-ends carries an access code or the admin secret, so only
// redirects within the same origin (scheme, host and port) are followed; a
// redirect elsewhere fails the attempt. The URL must be https. Every HTTP
// status is a response; a transport failure (no connection, TLS, a limit, a
// body over the size limit, a body that announces JSON but is not) is the
// error text. The reply is aborted when a limit runs out. `nam` must outlive
// the call.
QCoro::Task<Result<HttpResponse>> sendHttp(QNetworkAccessManager *nam, QNetworkRequest request, QByteArray method,
                                           QByteArray body, HttpLimits limits);

// Waits until `reply` has finished; when `limit` (the whole request) runs out
// first, aborts it and returns false. For requests that take their reply as
// it comes, without sendHttp's handling. `reply` must outlive the call.
QCoro::Task<bool> finishWithin(QNetworkReply *reply, std::chrono::milliseconds limit);

// The admin back-end: its base URL, ending in "/api", and the secret sent as
// "X-App-Secret" (settings "adminApiBaseUrl", "adminSecret").
struct AdminApi {
    QString baseUrl;
    QString secret;

    static AdminApi from(const Settings &settings) { return {settings.adminApiBaseUrl, settings.adminSecret}; }
};

// One request to the admin back-end: its base URL followed by `path`, a JSON
// body (empty: none) and the application's secret header, with its own client
// and `limit` for the whole request, followed by `requests` (may be null). A
// transport failure and a status outside 200-299 are the error text.
QCoro::Task<Result<HttpResponse>> callAdmin(AdminApi admin, QByteArray method, QString path, QByteArray body,
                                            std::chrono::milliseconds limit, NetworkRequestsRef requests);

// True for the JSON media types: "application/json" and any type whose
// subtype ends in "+json", parameters (";charset=...") aside.
bool isJsonContentType(const QByteArray &contentType);

// The decoding used by sendHttp, for a body and its Content-Type: JSON for a
// JSON media type, text otherwise.
Result<QJsonValue> decodeBody(const QByteArray &body, const QByteArray &contentType);

// "HTTP 404" and the like, for failure texts that must not carry a URL.
QString statusText(int statusCode);

} // namespace tovra
