#pragma once

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

namespace tovra {

class ConnectionProvider;

// The periodic refresh of a connection: every refresh interval it probes
// whether traffic gets through, reads each server's latency and reads the
// balancer's choice and pin, writing what it learns into the connection
// controller it serves and its current key. Each read does nothing useful
// (and clears what it would write) while not connected.
class ConnectionMonitor : public QObject {
    Q_OBJECT

public:
    explicit ConnectionMonitor(ConnectionProvider &provider);

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    // One tick of the timer now.
    void refreshNow();

    // The connectivity probe: a 204 from the probe URL, never through a proxy.
    QCoro::Task<> checkConnection();
    // The latency of each server of the key, from the core's observatory.
    QCoro::Task<> getPings();
    // The balancer's automatic choice and pin.
    QCoro::Task<> getCurrentVlessStatic();

private:
    ConnectionProvider &m_provider;
    QTimer m_timer;
};

} // namespace tovra
