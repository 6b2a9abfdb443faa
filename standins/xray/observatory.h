#pragma once

#include "xray_config.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

constexpr int64_t kFailedDelay = 99999999;
// The probe URL of a configuration that names none, as for the real core.
constexpr const char *kDefaultProbeUrl = "https://www.google.com/generate_204";

struct Observation {
    std::string tag;
    bool alive = false;
    int64_t delay = kFailedDelay; // milliseconds
    std::string lastErrorReason;
    int64_t lastSeenTime = 0; // unix seconds of the last successful probe
    int64_t lastTryTime = 0;
};

// What the API threads read and write: the observations (written by the
// observatory on the main thread) and the balancer overrides.
class CoreState {
public:
    explicit CoreState(const XrayConfig &config);

    void record(const Observation &o);
    // One observation per observed outbound that was probed at least once, in outbound order.
    std::vector<Observation> observations() const;

    bool hasBalancer(const std::string &tag) const;
    std::string overrideTarget(const std::string &balancer) const;
    void setOverride(const std::string &balancer, const std::string &target);
    // The balancer's own pick: the alive candidate of least delay, "" when
    // none is alive. Empty for strategies without a principal target.
    std::vector<std::string> principalTarget(const std::string &balancer) const;

private:
    const XrayConfig &m_config;
    std::vector<std::string> m_observed;
    mutable std::mutex m_mutex;
    std::map<std::string, Observation> m_results;
    std::map<std::string, std::string> m_overrides;
};

// One probe of a server: an HTTP GET of the probe URL sent to the outbound's
// server, timed from the start of the connection to the answer's status
// line, within the time limit. No answer (a refused or closed connection, a
// server that does not know the URL and stays silent) is a failed probe.
class ServerProbe : public QObject {
    Q_OBJECT
public:
    ServerProbe(const XrayConfig::Outbound &outbound, const std::string &probeUrl, int limitMs, QObject *parent);
    void start();

signals:
    void finished(const standin::Observation &result);

private:
    void finish(bool ok, const QString &reason);

    Observation m_result;
    QString m_host;
    quint16 m_port;
    QByteArray m_request;
    QByteArray m_answer;
    QTcpSocket m_socket;
    QTimer m_limit;
    QElapsedTimer m_clock;
    bool m_done = false;
};

// Probes every observed outbound at start and then once per interval.
class Observatory : public QObject {
    Q_OBJECT
public:
    Observatory(const XrayConfig &config, CoreState &state, QObject *parent = nullptr);
    void start();

private:
    void round();
    void probeNext();
    void launch(const XrayConfig::Outbound &outbound);
    void onResult(const Observation &result);

    const XrayConfig &m_config;
    CoreState &m_state;
    std::vector<const XrayConfig::Outbound *> m_subjects;
    QTimer m_timer;
    size_t m_next = 0;
    int m_pending = 0;
    bool m_running = false;
};

} // namespace standin
