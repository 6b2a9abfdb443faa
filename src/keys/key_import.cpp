// Key import: VLESS links, base64 text of them, and subscription links.
#include "key_import.h"

#include "backend/allowed_domains.h"
#include "backend/http_request.h"
#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/worker_task.h"
#include "keys/base64_strict.h"

#include <QCoro/QCoroFuture>

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

#include <memory>

namespace tovra {

namespace {

const QString kHttps = QStringLiteral("https://");
const QString kVlessScheme = QStringLiteral("vless://");

struct Fetched {
    bool completed = false; // finished without error, status 200-299
    int status = 0;
    QByteArray body;
    QString error; // never names the URL: a subscription link is a secret
};

QString networkErrorName(QNetworkReply::NetworkError code)
{
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? QString::fromLatin1(name) : QString::number(int(code));
}

// One GET with its own client; the whole request must finish within `limit`.
QCoro::Task<Fetched> fetch(QUrl url, std::chrono::milliseconds limit, NetworkRequestsRef requests)
{
    Fetched out;
    if (requests.isClosing()) {
        out.error = QStringLiteral("the client is closing");
        co_return out;
    }
    QNetworkAccessManager client;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    BodyReader::prepareForBodyReader(request);
    std::unique_ptr<QNetworkReply> reply(client.get(request));
    auto *reader = new BodyReader(reply.get(), HttpLimits::kMaxSubscriptionBytes);
    requests.track(reply.get());
    if (!co_await finishWithin(reply.get(), limit)) {
        out.error = QStringLiteral("no complete answer within %1 ms").arg(limit.count());
        co_return out;
    }
    if (reader->failed()) {
        out.error = reader->failureText();
        co_return out;
    }
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        out.error = networkErrorName(reply->error());
        if (out.status != 0)
            out.error += QStringLiteral(" (HTTP %1)").arg(out.status);
        co_return out;
    }
    if (out.status < 200 || out.status > 299) {
        out.error = QStringLiteral("HTTP status %1").arg(out.status);
        co_return out;
    }
    out.body = reader->takeBody();
    if (reader->failed()) {
        out.error = reader->failureText();
        co_return out;
    }
    out.completed = true;
    co_return out;
}

// The subscription's body, fetched through the service's mirrors (the link's
// own host is never contacted) or, for a foreign link, from the link itself.
QCoro::Task<std::optional<QByteArray>> fetchSubscription(QString link, KeySources sources, std::chrono::milliseconds limit,
                                                         NetworkRequestsRef requests)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        TDEBUG() << "extractFrom error: the subscription link is not a valid URL";
        co_return std::nullopt;
    }

    std::optional<Fetched> answer;
    if (VpnKeyNew::isTovraKey(link, sources.domains())) {
        const QStringList &mirrors = sources.subscriptionMirrorHosts;
        for (int i = 0; i < mirrors.size(); ++i) {
            QUrl mirrorUrl = url;
            mirrorUrl.setHost(mirrors.at(i));
            if (!mirrorUrl.isValid()) {
                TDEBUG() << "extractFrom error: mirror " << i + 1 << " is not a valid host";
                continue;
            }
            Fetched f = co_await fetch(mirrorUrl, limit, requests);
            if (!f.completed) {
                TDEBUG() << "extractFrom error: mirror " << i + 1 << ": " << f.error;
                continue;
            }
            answer = std::move(f);
            break;
        }
    } else {
        Fetched f = co_await fetch(url, limit, requests);
        if (!f.completed)
            TDEBUG() << "extractFrom error: " << f.error;
        else
            answer = std::move(f);
    }
    if (!answer || answer->status != 200)
        co_return std::nullopt;
    co_return answer->body;
}

// The entries of every link in `content`, in order.
std::vector<VlessStaticPtr> parseLinks(const QString &content)
{
    static const QRegularExpression linkPattern(QStringLiteral("vless://[^\\r\\n]+"));
    std::vector<VlessStaticPtr> entries;
    auto it = linkPattern.globalMatch(content);
    while (it.hasNext()) {
        if (VlessStaticPtr e = VlessStaticNew::fromStaticLink(it.next().captured(0)))
            entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace

std::shared_ptr<VpnKeyNew> keyFromContent(QString content, std::optional<QString> subscriptionLink)
{
    if (!content.contains(kVlessScheme)) {
        const Result<QByteArray> bytes = decodeBase64Strict(content);
        if (!bytes) {
            TDEBUG() << "extractFrom error: " << bytes.error();
            return nullptr;
        }
        QStringDecoder utf8(QStringDecoder::Utf8);
        content = utf8.decode(bytes.value());
        if (utf8.hasError()) {
            TDEBUG() << "extractFrom error: the decoded text is not valid UTF-8";
            return nullptr;
        }
    }
    std::vector<VlessStaticPtr> entries = parseLinks(content);
    if (entries.empty())
        return nullptr;
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    key->subscriptionLink = std::move(subscriptionLink);
    key->vlessStatics = std::move(entries);
    return key;
}

namespace {

// Texts longer than this are recognised on a worker thread: a subscription
// of ten thousand links takes a tenth of a second and more, which the window
// must not wait for. Shorter ones are recognised at once, as before.
constexpr qsizetype kWorkerThreadChars = 64 * 1024;

std::shared_ptr<VpnKeyNew> keyFromContentLogged(QString content, std::optional<QString> subscriptionLink)
{
    try {
        return keyFromContent(std::move(content), std::move(subscriptionLink));
    } catch (const std::exception &e) {
        TDEBUG() << "extractFrom error: " << e.what();
        return nullptr;
    }
}

// The key of `content`, recognised where its length says (see above). The
// recognition touches nothing but its own data and read-only tables.
QCoro::Task<std::shared_ptr<VpnKeyNew>> recognise(QString content, std::optional<QString> subscriptionLink)
{
    if (content.size() <= kWorkerThreadChars)
        co_return keyFromContentLogged(std::move(content), std::move(subscriptionLink));
    auto work = [content = std::move(content), link = std::move(subscriptionLink)]() mutable {
        return keyFromContentLogged(std::move(content), std::move(link));
    };
    std::shared_ptr<VpnKeyNew> key = co_await runOnWorker(std::move(work));
    co_return key;
}

} // namespace

QCoro::Task<std::shared_ptr<VpnKeyNew>> VpnKeyNew::extractFrom(QString text, KeySources sources,
                                                               std::chrono::milliseconds requestTimeout,
                                                               NetworkRequestsRef requests)
{
    try {
        if (!text.startsWith(kHttps))
            co_return co_await recognise(std::move(text), std::nullopt);
        const std::optional<QByteArray> body = co_await fetchSubscription(text, std::move(sources), requestTimeout, requests);
        if (!body)
            co_return VpnKeyPtr();
        co_return co_await recognise(QString::fromUtf8(*body), text);
    } catch (const std::exception &e) {
        TDEBUG() << "extractFrom error: " << e.what();
        co_return VpnKeyPtr();
    }
}

QStringList KeySources::domains() const
{
    return allowedDomains ? allowedDomains->domains() : QStringList();
}

bool VpnKeyNew::isTovraKey(const QString &text, const QStringList &domains)
{
    if (domains.isEmpty())
        return true;
    for (const QString &domain : domains)
        if (text.contains(domain))
            return true;
    return false;
}

QString VpnKeyNew::collectVlessStaticsToBase64(const VpnKeyNew &key)
{
    QStringList links;
    links.reserve(qsizetype(key.vlessStatics.size()));
    for (const VlessStaticPtr &e : key.vlessStatics)
        if (e)
            links << e->staticLink;
    return QString::fromLatin1(links.join(QLatin1Char('\n')).toUtf8().toBase64());
}

} // namespace tovra
