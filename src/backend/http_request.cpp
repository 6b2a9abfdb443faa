#include "http_request.h"

#include "backend/app_config.h"
#include "core/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <coroutine>
#include <memory>

namespace tovra {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply *r) const { r->deleteLater(); }
};

// Errors that come with an HTTP status are answers, not transport failures.
bool isTransportError(QNetworkReply::NetworkError e)
{
    const int code = static_cast<int>(e);
    return (code >= 1 && code <= 199) || (code >= 301 && code <= 399);
}

QString limitText(const char *what, std::chrono::milliseconds limit)
{
    return QStringLiteral("%1 limit of %2 ms exceeded").arg(QLatin1String(what)).arg(limit.count());
}

} // namespace

QString statusText(int statusCode)
{
    return QStringLiteral("HTTP status %1").arg(statusCode);
}

Result<QJsonValue> decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    if (body.trimmed().isEmpty())
        return Result<QJsonValue>::success(QJsonValue(QJsonValue::Null));
    const QByteArray type = contentType.toLower();
    if (!type.contains("json"))
        return Result<QJsonValue>::success(QJsonValue(QString::fromUtf8(body)));
    // Wrapped in a list so that a bare text or number decodes too.
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &err);
    if (err.error != QJsonParseError::NoError || doc.array().size() != 1)
        return Result<QJsonValue>::failure(QStringLiteral("the body is not valid JSON"));
    return Result<QJsonValue>::success(doc.array().first());
}

QCoro::Task<bool> finishWithin(QNetworkReply *reply, std::chrono::milliseconds limit)
{
    // A precise timer: a coarse one may fire a little early.
    bool timedOut = false;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limitTimer, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    limitTimer.start(limit);
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    limitTimer.stop();
    co_return !timedOut;
}

QCoro::Task<Result<HttpResponse>> sendHttp(QNetworkAccessManager *nam, QNetworkRequest request, QByteArray method,
                                           QByteArray body, HttpLimits limits)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(nam->sendCustomRequest(request, method, body));
    QNetworkReply *r = reply.get();

    // What ended the request early; written by the timers below, which die
    // with the reply.
    auto reason = std::make_shared<QString>();
    auto stop = [r, reason](const QString &why) {
        if (reason->isEmpty())
            *reason = why;
        if (r->isRunning())
            r->abort();
    };

    if (limits.total.count() >= 0)
        QTimer::singleShot(limits.total, Qt::PreciseTimer, r, [stop, limits] { stop(limitText("time", limits.total)); });

    auto *sendTimer = new QTimer(r);
    sendTimer->setSingleShot(true);
    sendTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(sendTimer, &QTimer::timeout, r, [stop, limits] { stop(limitText("send", limits.send)); });
    auto *receiveTimer = new QTimer(r);
    receiveTimer->setSingleShot(true);
    receiveTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(receiveTimer, &QTimer::timeout, r, [stop, limits] { stop(limitText("receive", limits.receive)); });

    auto sent = std::make_shared<bool>(false);
    auto endSendPhase = [sent, sendTimer, receiveTimer, limits] {
        if (*sent)
            return;
        *sent = true;
        sendTimer->stop();
        if (limits.receive.count() >= 0)
            receiveTimer->start(limits.receive);
    };
    auto received = [endSendPhase, sent, receiveTimer, limits] {
        if (!*sent) {
            endSendPhase();
            return;
        }
        if (limits.receive.count() >= 0)
            receiveTimer->start(limits.receive);
    };
    if (body.isEmpty()) {
        endSendPhase();
    } else if (limits.send.count() >= 0) {
        sendTimer->start(limits.send);
    }
    QObject::connect(r, &QNetworkReply::uploadProgress, r, [endSendPhase](qint64 done, qint64 total) {
        if (total > 0 && done >= total)
            endSendPhase();
    });
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, received);
    QObject::connect(r, &QNetworkReply::downloadProgress, r, received);

    co_await r;
    // The reply resumes us from inside its own signal; let that signal end
    // before anything (a caller dropping the client, say) may delete it.
    const QPointer<QNetworkReply> alive(r);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!alive) {
        // The client went away with its replies while this request ended:
        // its owner (and the caller's object) is gone too, so the caller is
        // never resumed, as with a reply deleted before it finished.
        (void)reply.release();
        co_await std::suspend_always{};
    }

    sendTimer->stop();
    receiveTimer->stop();
    if (!reason->isEmpty())
        co_return Result<HttpResponse>::failure(*reason);
    if (isTransportError(r->error()) || !r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return Result<HttpResponse>::failure(r->errorString());

    HttpResponse response;
    response.statusCode = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.rawBody = r->readAll();
    const Result<QJsonValue> data = decodeBody(response.rawBody, r->rawHeader("Content-Type"));
    if (!data)
        co_return Result<HttpResponse>::failure(data.error());
    response.data = data.value();
    co_return Result<HttpResponse>::success(std::move(response));
}

QCoro::Task<Result<HttpResponse>> callAdmin(QByteArray method, QString path, QByteArray body, std::chrono::milliseconds limit)
{
    QNetworkAccessManager client;
    QNetworkRequest request(QUrl(AppConfig::adminApiBaseUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("X-App-Secret", Settings::current().adminSecret.toUtf8());
    HttpLimits limits;
    limits.total = limit;
    Result<HttpResponse> result = co_await sendHttp(&client, request, method, body, limits);
    if (result && (result.value().statusCode < 200 || result.value().statusCode > 299))
        co_return Result<HttpResponse>::failure(statusText(result.value().statusCode));
    co_return result;
}

} // namespace tovra
