#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <string>

namespace standin {

// Where a flow caught by the TUN inbound goes: out directly, or through a
// SOCKS5 server (the configured "socks" outbound).
struct FlowRoute {
    bool socks = false;
    std::string server; // SOCKS server address
    int port = 0;       // SOCKS server port
};

// The stand-in cannot create a TUN device. In its place it listens on
// 127.0.0.1 (a port of its own, announced in its log) for flows "caught by
// the TUN device": each connection starts with one line "host:port\n" naming
// the destination the flow was headed for, then carries the flow's bytes.
// The flow goes out by the route of the TCP flows (a SOCKS5 CONNECT to the
// outbound's server for a "socks" outbound) and bytes are piped both ways.
class TunForwarder : public QObject {
    Q_OBJECT
public:
    TunForwarder(FlowRoute route, QObject *parent = nullptr);
    bool listen(QString *error);
    quint16 port() const { return m_server.serverPort(); }
    // Closes every open flow (the Clash API's DELETE /connections).
    int closeAll();

private:
    FlowRoute m_route;
    QTcpServer m_server;
};

// One flow: reads the destination line, opens the way out, then pipes.
class TunFlow : public QObject {
    Q_OBJECT
public:
    TunFlow(const FlowRoute &route, QTcpSocket *client, QObject *parent);
    bool isOpen() const { return m_stage != Stage::Closing; }
    void close();

private:
    enum class Stage { Destination, SocksGreeting, SocksConnect, Piping, Closing };
    void onClientData();
    void onUpstreamConnected();
    void onUpstreamData();
    void startPiping();

    FlowRoute m_route;
    Stage m_stage = Stage::Destination;
    QTcpSocket *m_client;
    QTcpSocket *m_upstream;
    QByteArray m_buffer;   // client bytes not yet forwarded
    QByteArray m_upBuffer; // SOCKS answers not yet read whole
    QByteArray m_host;
    quint16 m_port = 0;
};

} // namespace standin
