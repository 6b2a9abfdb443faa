/*
 * Measures how fast the servers of the selected outbounds answer and keeps the latest result per
 * tag. Observatory starts rounds of ServerProbe objects; each reports once through finished, and
 * onResult() stores the result in CoreState. Other threads read the results and change the
 * overrides there, under one mutex. m_running keeps rounds from overlapping. CoreState and
 * Observatory refer to the configuration without copying it, so it must outlive both.
 */
#include "observatory.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>

namespace standin {

namespace {
// Limit for one probe. Without concurrency the limits add up: three silent servers make a round
// last about 15 seconds.
constexpr int kProbeLimitMs = 5000;
int64_t nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}
} // namespace

// The observed tags and their order are fixed here and not changed later.
CoreState::CoreState(const XrayConfig &config) : m_config(config)
{
    for (const XrayConfig::Outbound *o : config.select(config.subjectSelector))
        m_observed.push_back(o->tag);
}

void CoreState::record(const Observation &o)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Observation &slot = m_results[o.tag];
    // A failed probe must not wipe the time of the last success: success at 100 and failure at 160
    // leave lastSeenTime 100 and lastTryTime 160. The first result for a tag finds a new slot,
    // where the time is 0.
    const int64_t lastSeen = slot.lastSeenTime;
    slot = o;
    if (!o.alive)
        slot.lastSeenTime = lastSeen;
}

std::vector<Observation> CoreState::observations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Observation> out;
    // Walks the tags rather than the map, which would give alphabetical order. Tags without a
    // result yet are left out.
    for (const std::string &tag : m_observed) {
        auto it = m_results.find(tag);
        if (it != m_results.end())
            out.push_back(it->second);
    }
    return out;
}

// Needs no lock, since it reads the configuration and not the guarded maps.
bool CoreState::hasBalancer(const std::string &tag) const
{
    return m_config.balancer(tag) != nullptr;
}

// An empty string means no override; setOverride() keeps that clear by erasing the entry instead
// of storing an empty target.
std::string CoreState::overrideTarget(const std::string &balancer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_overrides.find(balancer);
    return it == m_overrides.end() ? std::string() : it->second;
}

void CoreState::setOverride(const std::string &balancer, const std::string &target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (target.empty())
        m_overrides.erase(balancer);
    else
        m_overrides[balancer] = target; // used as is, without a health check
}

std::vector<std::string> CoreState::principalTarget(const std::string &balancer) const
{
    const XrayConfig::Balancer *b = m_config.balancer(balancer);
    if (!b || b->strategy != "leastPing")
        return {};
    // best points into m_results, so the lock must last until its tag has been copied into the
    // return value.
    std::lock_guard<std::mutex> lock(m_mutex);
    const Observation *best = nullptr;
    for (const XrayConfig::Outbound *o : m_config.select(b->selector)) {
        auto it = m_results.find(o->tag);
        if (it == m_results.end() || !it->second.alive)
            continue;
        // The strict comparison keeps the earlier candidate on a tie: delays of 80, 50 and 50 pick
        // the second.
        if (!best || it->second.delay < best->delay)
            best = &it->second;
    }
    return {best ? best->tag : std::string()};
}

ServerProbe::ServerProbe(const XrayConfig::Outbound &outbound, const std::string &probeUrl, int limitMs, QObject *parent)
    : QObject(parent), m_host(QString::fromStdString(outbound.address)), m_port(quint16(outbound.port))
{
    m_result.tag = outbound.tag;
    // What a real core sends through the outbound's tunnel; this stand-in
    // speaks no VLESS, so the server gets the request itself, naming the
    // whole probe URL as a request to a proxy does.
    const QUrl url(QString::fromStdString(probeUrl.empty() ? std::string(kDefaultProbeUrl) : probeUrl));
    m_request = "GET " + url.toEncoded() + " HTTP/1.1\r\nHost: " + url.authority().toUtf8() +
                "\r\nUser-Agent: Go-http-client/1.1\r\nConnection: close\r\n\r\n";
    m_limit.setSingleShot(true);
    m_limit.setInterval(limitMs);
    connect(&m_limit, &QTimer::timeout, this, [this] { finish(false, QStringLiteral("probe timed out")); });
    connect(&m_socket, &QTcpSocket::connected, this, [this] { m_socket.write(m_request); });
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        // Any HTTP answer counts, as for the real core; the status line is enough.
        m_answer += m_socket.readAll();
        // Five bytes are needed to compare with "HTTP/"; a shorter start such as "HTT" waits for
        // more.
        if (m_answer.size() >= 5 && !m_answer.startsWith("HTTP/"))
            finish(false, QStringLiteral("not an HTTP answer"));
        else if (m_answer.contains("\r\n"))
            finish(true, {});
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] { finish(false, m_socket.errorString()); });
    // More than one of these signals can come for the same probe, such as an error followed by
    // disconnected; finish() takes the first and ignores the rest.
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] { finish(false, QStringLiteral("closed without an answer")); });
}

void ServerProbe::start()
{
    m_result.lastTryTime = nowSeconds();
    // The clock starts before the connection, so the delay includes name lookup and connection
    // setup.
    m_clock.start();
    m_limit.start();
    m_socket.connectToHost(m_host, m_port);
}

void ServerProbe::finish(bool ok, const QString &reason)
{
    if (m_done)
        return;
    // Set before abort(), which can emit disconnected and so enter finish() again.
    m_done = true;
    m_limit.stop();
    m_result.alive = ok;
    if (ok) {
        // An answer in under a millisecond would measure as 0; it is reported as 1.
        m_result.delay = std::max<int64_t>(1, m_clock.elapsed());
        m_result.lastSeenTime = nowSeconds();
    } else {
        m_result.delay = kFailedDelay;
        m_result.lastErrorReason = reason.toStdString();
    }
    m_socket.abort();
    emit finished(m_result);
    // finish() runs inside signals of the probe's own socket or timer, so deletion has to wait for
    // the event loop.
    deleteLater();
}

Observatory::Observatory(const XrayConfig &config, CoreState &state, QObject *parent)
    : QObject(parent), m_config(config), m_state(state), m_subjects(config.select(config.subjectSelector))
{
    m_timer.setInterval(std::chrono::milliseconds(config.probeInterval));
    connect(&m_timer, &QTimer::timeout, this, &Observatory::round);
}

void Observatory::start()
{
    if (!m_config.hasObservatory)
        return;
    // The timer first fires after a full interval, so the first round is started by hand.
    round();
    m_timer.start();
}

void Observatory::round()
{
    // A tick during a round is dropped, not queued; the next tick tries again.
    if (m_running)
        return; // the previous round is still going on
    m_running = true;
    m_next = 0;
    if (!m_config.enableConcurrency) {
        probeNext();
        return;
    }
    for (const XrayConfig::Outbound *o : m_subjects)
        launch(*o);
    // Without subjects no result would arrive to clear m_running, and later rounds would be
    // blocked.
    if (m_pending == 0)
        m_running = false;
}

void Observatory::launch(const XrayConfig::Outbound &outbound)
{
    auto *probe = new ServerProbe(outbound, m_config.probeUrl, kProbeLimitMs, this);
    connect(probe, &ServerProbe::finished, this, &Observatory::onResult);
    ++m_pending;
    probe->start();
}

// Sequential mode is a chain: a result leads to the next launch, until m_next passes the last
// subject and the round ends.
void Observatory::probeNext()
{
    if (m_next >= m_subjects.size()) {
        m_running = false;
        return;
    }
    launch(*m_subjects[m_next++]);
}

// The result is stored before the next probe starts. In concurrent mode the round ends when the
// count of outstanding probes falls to 0.
void Observatory::onResult(const Observation &result)
{
    --m_pending;
    m_state.record(result);
    if (!m_config.enableConcurrency)
        probeNext();
    else if (m_pending == 0)
        m_running = false;
}

} // namespace standin
