#include "vless_servers.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace tovra::fake {

const QByteArray VlessServers::kGreeting = QByteArrayLiteral("vless-stand-in\n");

VlessServers::VlessServers(QObject *parent) : QObject(parent) {}

VlessServers::~VlessServers() = default; // the listeners are children

quint16 VlessServers::add(int greetingDelayMs)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        delete server;
        return 0;
    }
    const quint16 port = server->serverPort();
    m_listeners.insert(port, Listener{server, greetingDelayMs, 0});
    connect(server, &QTcpServer::newConnection, this, [this, server, port] {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            auto it = m_listeners.find(port);
            if (it == m_listeners.end()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++it->accepted;
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(it->delayMs, socket, [socket] {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(kGreeting);
            });
        }
    });
    return port;
}

void VlessServers::remove(quint16 port)
{
    auto it = m_listeners.find(port);
    if (it == m_listeners.end())
        return;
    it->server->close();
    it->server->deleteLater();
    m_listeners.erase(it);
}

int VlessServers::connections(quint16 port) const
{
    return m_listeners.value(port).accepted;
}

quint16 VlessServers::closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace tovra::fake
