#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

namespace tovra::fake {

// Stand-ins for the VLESS servers of a key: TCP listeners on 127.0.0.1 that
// answer the stand-in core's probe after a set delay, so that its
// observatory measures different, real latencies. They speak no VLESS: the
// probe arrives as a plain HTTP request naming the probe URL, and only a
// request for the configured probe URL is answered (204, after the delay);
// any other request gets no answer, so a core probing the wrong URL sees
// every server fail, as it would through a real tunnel.
class VlessServers : public QObject {
    Q_OBJECT
public:
    explicit VlessServers(QObject *parent = nullptr);
    ~VlessServers() override;

    // The probe URL answered (the settings' "probeUrl" of the client under
    // test, read when a request arrives); none set: no request is answered.
    void setProbeUrl(const QString &url) { m_probeUrl = url; }
    QString probeUrl() const { return m_probeUrl; }

    // Starts a listener that answers each probe request after answerDelayMs,
    // on `preferredPort` when that is free and on any free port otherwise.
    // Returns its port, 0 when no listener could be opened.
    quint16 add(int answerDelayMs, quint16 preferredPort = 0);
    // Stops the listener (connections after this are refused).
    void remove(quint16 port);
    // Connections accepted so far by the listener at that port.
    int connections(quint16 port) const;
    // Requests for the probe URL answered, and other requests left
    // unanswered, by the listener at that port.
    int answered(quint16 port) const;
    int refused(quint16 port) const;

    // A port on 127.0.0.1 where nothing listens at the moment of the call.
    static quint16 closedPort();

private:
    struct Listener {
        QTcpServer *server = nullptr;
        int delayMs = 0;
        int accepted = 0;
        int answered = 0;
        int refused = 0;
    };
    void onRequest(quint16 port, QTcpSocket *socket, const QByteArray &head);

    QHash<quint16, Listener> m_listeners;
    QString m_probeUrl;
};

} // namespace tovra::fake
