#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace standin {

// A local proxy inbound speaking "http" (CONNECT and absolute-URI requests)
// or "socks" (SOCKS5 CONNECT without authentication). The stand-in carries no
// VLESS: accepted connections are forwarded directly to their destination.
class ProxyInbound : public QObject {
    Q_OBJECT
public:
    enum class Protocol { Http, Socks };
    ProxyInbound(Protocol protocol, QObject *parent = nullptr);
    bool listen(const QString &host, quint16 port, QString *error);

private:
    void accept();
    Protocol m_protocol;
    QTcpServer m_server;
};

// One client connection: reads the proxy request, opens the destination,
// then pipes bytes both ways until either side closes.
class ProxySession : public QObject {
    Q_OBJECT
public:
    ProxySession(ProxyInbound::Protocol protocol, QTcpSocket *client, QObject *parent);

private:
    enum class Stage { Greeting, Request, Connecting, Piping, Closing };
    void onClientData();
    void handleHttp();
    void handleSocks();
    void open(const QString &host, quint16 port);
    void onUpstreamConnected();
    void onUpstreamFailed();
    void reply(const QByteArray &bytes);
    void close();
    void finishWhenClosed();

    ProxyInbound::Protocol m_protocol;
    Stage m_stage;
    QTcpSocket *m_client;
    QTcpSocket *m_upstream = nullptr;
    QByteArray m_buffer;  // client bytes not yet handled
    QByteArray m_forward; // bytes to send upstream once connected
    QByteArray m_connectedReply;
};

} // namespace standin
