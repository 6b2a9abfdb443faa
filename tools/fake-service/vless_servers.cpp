#include "vless_servers.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace tovra::fake {

VlessServers::VlessServers(QObject *parent) : QObject(parent) {}

VlessServers::~VlessServers() = default; // the listeners are children

quint16 VlessServers::add(int answerDelayMs, quint16 preferredPort)
{
    auto *server = new QTcpServer(this);
    // The preferred port when it is free, any free one otherwise.
    if ((preferredPort == 0 || !server->listen(QHostAddress(QHostAddress::LocalHost), preferredPort)) &&
        !server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        delete server;
        return 0;
    }
    const quint16 port = server->serverPort();
    m_listeners.insert(port, Listener{server, answerDelayMs});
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
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, port] {
                if (socket->property("seen").toBool())
                    return;
                QByteArray head = socket->property("head").toByteArray() + socket->readAll();
                socket->setProperty("head", head);
                if (!head.contains("\r\n\r\n") && head.size() < 8192)
                    return;
                socket->setProperty("seen", true);
                onRequest(port, socket, head);
            });
        }
    });
    return port;
}

void VlessServers::onRequest(quint16 port, QTcpSocket *socket, const QByteArray &head)
{
    auto it = m_listeners.find(port);
    if (it == m_listeners.end())
        return;
    // "GET http://host/path HTTP/1.1": the target must be the probe URL.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const bool isProbe = requestLine.size() == 3 && requestLine[0] == "GET" && requestLine[2].startsWith("HTTP/1.") &&
                         !probeUrl().isEmpty() && QUrl::fromEncoded(requestLine[1]) == QUrl(probeUrl());
    if (!isProbe) {
        ++it->refused;
        socket->abort(); // no answer, as a tunnel to nowhere gives none
        return;
    }
    ++it->answered;
    QTimer::singleShot(it->delayMs, socket, [socket] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    });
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

int VlessServers::answered(quint16 port) const
{
    return m_listeners.value(port).answered;
}

int VlessServers::refused(quint16 port) const
{
    return m_listeners.value(port).refused;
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
