#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace tovra {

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

// One request on `nam` with the JSON body `body` (empty: none). Redirects are
// followed unless they lead from HTTPS to HTTP. Every HTTP status is a
// response; a transport failure (no connection, TLS, a limit, a body that
// announces JSON but is not) is the error text. The reply is aborted when a
// limit runs out. `nam` must outlive the call.
QCoro::Task<Result<HttpResponse>> sendHttp(QNetworkAccessManager *nam, QNetworkRequest request, QByteArray method,
                                           QByteArray body, HttpLimits limits);

// Waits until `reply` has finished; when `limit` (the whole request) runs out
// first, aborts it and returns false. For requests that take their reply as
// it comes, without sendHttp's handling. `reply` must outlive the call.
QCoro::Task<bool> finishWithin(QNetworkReply *reply, std::chrono::milliseconds limit);

// One request to the admin back-end: its base URL followed by `path`, a JSON
// body (empty: none) and the application's secret header, with its own client
// and `limit` for the whole request. A transport failure and a status outside
// 200-299 are the error text.
QCoro::Task<Result<HttpResponse>> callAdmin(QByteArray method, QString path, QByteArray body, std::chrono::milliseconds limit);

// The decoding used by sendHttp, for a body and its Content-Type.
Result<QJsonValue> decodeBody(const QByteArray &body, const QByteArray &contentType);

// "HTTP 404" and the like, for failure texts that must not carry a URL.
QString statusText(int statusCode);

} // namespace tovra
