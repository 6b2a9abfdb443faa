#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace tovra::fake {

// The connectivity probe endpoint, plain HTTP on 127.0.0.1: answers every
// request with `status` (204 at "/generate_204" for a working network).
class ProbeServer : public QObject {
public:
    explicit ProbeServer(int status, QObject *parent = nullptr) : QObject(parent), m_status(status)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_buffer[s] += s->readAll();
                    if (!m_buffer[s].contains("\r\n\r\n"))
                        return;
                    m_buffer.remove(s);
                    ++m_hits;
                    const QByteArray reason = m_status == 204 ? "No Content" : "OK";
                    s->write("HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(m_server.serverPort()); }
    int hits() const { return m_hits; }
    void setStatus(int status) { m_status = status; }

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffer;
    int m_status;
    int m_hits = 0;
};

} // namespace tovra::fake
