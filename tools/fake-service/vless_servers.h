#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>

class QTcpServer;

namespace tovra::fake {

// Stand-ins for the VLESS servers of a key: TCP listeners on 127.0.0.1 that
// accept every connection and send a short greeting after a set delay, so that
// the Xray core's probes measure different, real latencies. They speak no
// VLESS.
class VlessServers : public QObject {
    Q_OBJECT
public:
    static const QByteArray kGreeting;

    explicit VlessServers(QObject *parent = nullptr);
    ~VlessServers() override;

    // Starts a listener on a free port that greets each connection after
    // greetingDelayMs. Returns its port, 0 when no listener could be opened.
    quint16 add(int greetingDelayMs);
    // Stops the listener (connections after this are refused).
    void remove(quint16 port);
    // Connections accepted so far by the listener at that port.
    int connections(quint16 port) const;

    // A port on 127.0.0.1 where nothing listens at the moment of the call.
    static quint16 closedPort();

private:
    struct Listener {
        QTcpServer *server = nullptr;
        int delayMs = 0;
        int accepted = 0;
    };
    QHash<quint16, Listener> m_listeners;
};

} // namespace tovra::fake
