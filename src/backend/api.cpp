#include "api.h"

#include "core/debug.h"
#include "core/settings.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace tovra {

namespace {

QByteArray secretBody(const QString &code)
{
    nlohmann::ordered_json body;
    body["secret_code"] = code.toStdString();
    return QByteArray::fromStdString(body.dump());
}

QByteArray transferBody(const QString &transferSecret, const QString &code)
{
    nlohmann::ordered_json body;
    body["qr_sec"] = transferSecret.toStdString();
    body["secret_code"] = code.toStdString();
    return QByteArray::fromStdString(body.dump());
}

// The outcome of one race: the first answer, or none at the deadline;
// announced once.
class RaceState : public QObject {
    Q_OBJECT
public:
    explicit RaceState(std::chrono::milliseconds limit)
    {
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        connect(&deadline, &QTimer::timeout, this, [this] { decide(std::nullopt); });
        deadline.start(limit);
    }
    void decide(std::optional<HttpResponse> answer)
    {
        if (over)
            return;
        over = true;
        deadline.stop();
        winner = std::move(answer);
        emit decided();
    }
    bool over = false;
    std::optional<HttpResponse> winner;
    QTimer deadline;
signals:
    void decided();
};

// One contestant of a race, on its own client. Runs to its end even when
// another mirror has won.
QCoro::Task<> raceAttempt(std::shared_ptr<RaceState> state, QUrl url, QByteArray body, std::chrono::milliseconds limit,
                          NetworkRequestsRef requests)
{
    try {
        QNetworkAccessManager client;
        HttpLimits limits;
        limits.total = limit;
        limits.requests = requests;
        const Result<HttpResponse> result = co_await sendHttp(&client, Api::jsonRequest(url), "POST", body, limits);
        if (result)
            state->decide(result.value());
    } catch (...) {
        TDEBUG() << "QR request failed unexpectedly";
    }
}

} // namespace

Api::Api(const Settings &settings, Limits limits, NetworkRequests *requests)
    : m_baseUrls(settings.apiBaseUrls), m_listAccessCode(settings.listAccessCode),
      m_transferAccessCode(settings.transferAccessCode), m_mirrorClient(std::make_unique<QNetworkAccessManager>()),
      m_mirrorBaseUrl(settings.apiBaseUrls.value(0)), m_limits(limits), m_requests(requests)
{
}

Api::~Api() = default;

QUrl Api::joinUrl(const QString &baseUrl, const QString &path)
{
    if (baseUrl.endsWith(QLatin1Char('/')) && path.startsWith(QLatin1Char('/')))
        return QUrl(baseUrl + path.mid(1));
    return QUrl(baseUrl + path);
}

QNetworkRequest Api::jsonRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    return request;
}

QCoro::Task<std::optional<HttpResponse>> Api::getAllowedDomains(Settings settings, std::chrono::milliseconds attemptLimit,
                                                                NetworkRequestsRef requests)
{
    const QByteArray body = secretBody(settings.listAccessCode);
    for (const QString &base : settings.apiBaseUrls) {
        QNetworkAccessManager client;
        HttpLimits limits;
        limits.total = attemptLimit;
        limits.requests = requests;
        Result<HttpResponse> result =
            co_await sendHttp(&client, jsonRequest(joinUrl(base, kAllowedDomainPath)), "POST", body, limits);
        if (result)
            co_return std::move(result.value());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<HttpResponse>> Api::getAllowedSni()
{
    const QByteArray body = secretBody(m_listAccessCode);
    HttpLimits limits;
    limits.send = m_limits.send;
    limits.receive = m_limits.receive;
    limits.requests = m_requests;
    m_mirrorIndex = 0;
    while (m_mirrorIndex < 3) {
        m_mirrorBaseUrl = m_baseUrls.value(m_mirrorIndex);
        Result<HttpResponse> result =
            co_await sendHttp(m_mirrorClient.get(), jsonRequest(joinUrl(m_mirrorBaseUrl, kAllowedSniPath)), "POST", body, limits);
        if (result)
            co_return std::move(result.value());
        TDEBUG() << "SNIS RESPONSE: " << quoteOutside(result.error());
        ++m_mirrorIndex;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<HttpResponse>> Api::newQrConnect(QString transferSecret)
{
    return race(kNewQrConnectPath, transferBody(transferSecret, m_transferAccessCode));
}

QCoro::Task<std::optional<HttpResponse>> Api::getQrConnect(QString transferSecret)
{
    return race(kGetQrConnectPath, transferBody(transferSecret, m_transferAccessCode));
}

QCoro::Task<std::optional<HttpResponse>> Api::race(QString path, QByteArray body)
{
    const QStringList mirrors = m_baseUrls;
    const std::chrono::milliseconds attemptLimit = m_limits.raceAttempt;
    const std::chrono::milliseconds raceLimit = m_limits.race;
    auto state = std::make_shared<RaceState>(raceLimit);
    for (const QString &base : mirrors)
        raceAttempt(state, joinUrl(base, path), body, attemptLimit, m_requests);
    if (!state->over)
        co_await qCoro(state.get(), &RaceState::decided);
    // Resumed from inside the state's signal: leave it before the caller
    // goes on (and maybe drops the last reference to the state).
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return state->winner;
}

} // namespace tovra

#include "api.moc"
