#include "http_request.h"

#include "backend/body_inflater.h"
#include "backend/network_requests.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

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

BodyReader::BodyReader(QNetworkReply *reply, qint64 maxBytes) : QObject(reply), m_reply(reply), m_maxBytes(maxBytes)
{
    // Qt's own buffer of the body stays small: the rest waits in the socket
    // until it is read here.
    reply->setReadBufferSize(std::min<qint64>(maxBytes + 1, 256 * 1024));
    connect(reply, &QNetworkReply::metaDataChanged, this, &BodyReader::checkAnnounced);
    connect(reply, &QIODevice::readyRead, this, &BodyReader::readAvailable);
}

BodyReader::~BodyReader() = default;

void BodyReader::prepareForBodyReader(QNetworkRequest &request)
{
    // Asked for by name, a compressed body is left to this reader: Qt's own
    // expansion counts ahead through everything received.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
}

void BodyReader::checkAnnounced()
{
    // A redirect's own headers do not count; only the answer that is read.
    if (!m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
        m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    // Qt drops every header field when their block is too large for it.
    const QList<QNetworkReply::RawHeaderPair> &headers = m_reply->rawHeaderPairs();
    if (headers.isEmpty())
        return fail(QStringLiteral("the answer's headers are too large or malformed to be read"));
    qint64 headerBytes = 0;
    for (const QNetworkReply::RawHeaderPair &h : headers)
        headerBytes += h.first.size() + h.second.size() + 4; // ": " and CR LF
    if (headerBytes > HttpLimits::kMaxHeaderBytes)
        return fail(QStringLiteral("the answer's headers are larger than %1 bytes").arg(HttpLimits::kMaxHeaderBytes));
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_maxBytes)
        return fail(tooLarge());
    // Once per answer: the body may already be on its way.
    if (m_inflater || !m_body.isEmpty())
        return;
    // A request that did not name its encodings had Qt expand the body
    // already (Content-Encoding stays in the headers): it is read as it is.
    if (m_reply->request().rawHeader("Accept-Encoding").isEmpty())
        return;
    QString error;
    m_inflater = BodyInflater::forEncoding(m_reply->rawHeader("Content-Encoding"), &error);
    if (!error.isEmpty())
        fail(error);
}

QString BodyReader::tooLarge() const
{
    return QStringLiteral("the answer is larger than %1 bytes").arg(m_maxBytes);
}

void BodyReader::readAvailable()
{
    if (failed())
        return;
    const qint64 available = m_reply->bytesAvailable();
    if (!m_inflater) {
        if (m_body.size() + available > m_maxBytes)
            return fail(tooLarge());
        m_body += m_reply->read(available);
        return;
    }
    QString error;
    if (!m_inflater->feed(m_reply->read(available), m_maxBytes - m_body.size(), &m_body, &error))
        return fail(error);
    if (m_body.size() > m_maxBytes)
        fail(tooLarge());
}

void BodyReader::fail(const QString &why)
{
    if (failed())
        return;
    m_failure = why;
    m_inflater.reset();
    m_body.clear();
    m_body.squeeze();
    // Not from inside the reply's own signal: abort once it has returned.
    // Meanwhile the reply buffers at most its small read buffer.
    QTimer::singleShot(0, m_reply, [reply = m_reply] {
        if (reply->isRunning())
            reply->abort();
    });
}

QByteArray BodyReader::takeBody()
{
    readAvailable();
    if (!failed() && m_inflater && m_inflater->isCutShort())
        fail(QStringLiteral("the answer's compressed body is cut short"));
    if (failed())
        return {};
    return std::exchange(m_body, QByteArray());
}

bool isJsonContentType(const QByteArray &contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArray type = (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
    if (type == "application/json")
        return true;
    const qsizetype slash = type.indexOf('/');
    return slash > 0 && type.indexOf('/', slash + 1) < 0 && type.endsWith("+json") &&
           type.size() - slash - 1 > qsizetype(sizeof("+json") - 1);
}

Result<QJsonValue> decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    if (body.trimmed().isEmpty())
        return Result<QJsonValue>::success(QJsonValue(QJsonValue::Null));
    if (!isJsonContentType(contentType))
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
    if (request.url().scheme() != QLatin1String("https") || request.url().host().isEmpty())
        co_return Result<HttpResponse>::failure(QStringLiteral("not an https URL"));
    const NetworkRequestsRef requests = limits.requests;
    if (requests.isClosing())
        co_return Result<HttpResponse>::failure(QStringLiteral("the client is closing"));
    if (NetworkRequests *registry = requests.get())
        co_await registry->released();
    if (requests.isClosing())
        co_return Result<HttpResponse>::failure(QStringLiteral("the client is closing"));
    // The access codes and the admin secret never leave their origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    BodyReader::prepareForBodyReader(request);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(nam->sendCustomRequest(request, method, body));
    QNetworkReply *r = reply.get();
    auto *reader = new BodyReader(r, limits.maxBodyBytes);
    requests.track(r);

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
    if (reader->failed())
        co_return Result<HttpResponse>::failure(reader->failureText());
    if (r->error() == QNetworkReply::InsecureRedirectError)
        co_return Result<HttpResponse>::failure(QStringLiteral("a redirect to another origin was refused"));
    if (isTransportError(r->error()) || !r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return Result<HttpResponse>::failure(r->errorString());

    HttpResponse response;
    response.statusCode = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.rawBody = reader->takeBody();
    if (reader->failed())
        co_return Result<HttpResponse>::failure(reader->failureText());
    const Result<QJsonValue> data = decodeBody(response.rawBody, r->rawHeader("Content-Type"));
    if (!data)
        co_return Result<HttpResponse>::failure(data.error());
    response.data = data.value();
    co_return Result<HttpResponse>::success(std::move(response));
}

QCoro::Task<Result<HttpResponse>> callAdmin(AdminApi admin, QByteArray method, QString path, QByteArray body,
                                            std::chrono::milliseconds limit, NetworkRequestsRef requests)
{
    QNetworkAccessManager client;
    QNetworkRequest request(QUrl(admin.baseUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("X-App-Secret", admin.secret.toUtf8());
    HttpLimits limits;
    limits.total = limit;
    limits.requests = requests;
    Result<HttpResponse> result = co_await sendHttp(&client, request, method, body, limits);
    if (result && (result.value().statusCode < 200 || result.value().statusCode > 299))
        co_return Result<HttpResponse>::failure(statusText(result.value().statusCode));
    co_return result;
}

} // namespace tovra
