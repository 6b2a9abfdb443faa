/*
 * Runs a small HTTP or SOCKS5 proxy that connects directly to the requested target. ProxyInbound
 * accepts clients and gives each a ProxySession, which parses the request from m_buffer, calls
 * open(), and relays bytes once the upstream is connected. Payload that comes before that point
 * waits in m_forward, and m_connectedReply holds what the client is told on success. m_stage
 * selects the handling of new data. Refusals and disconnects go through close(), and
 * finishWhenClosed() deletes the session when both sockets are down.
 */
#include "proxy_inbound.h"

#include <QHostAddress>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

namespace standin {

namespace {
// Bound on the unparsed bytes of a request: 65536 are accepted, one more closes the session.
constexpr qsizetype kMaxHead = 64 * 1024;

// Builds the ten-byte SOCKS5 answer, in which only the second byte varies. The lengths are given
// explicitly because a zero byte would otherwise end the literal.
QByteArray socksReply(char code)
{
    // VER, REP, RSV, ATYP=IPv4, 0.0.0.0:0
    return QByteArray("\x05", 1) + QByteArray(1, code) + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}
} // namespace

ProxyInbound::ProxyInbound(Protocol protocol, QObject *parent) : QObject(parent), m_protocol(protocol)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ProxyInbound::accept);
}

bool ProxyInbound::listen(const QString &host, quint16 port, QString *error)
{
    // QHostAddress parses literal addresses and looks up no names, so "localhost" is translated
    // first.
    const QHostAddress address(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host);
    if (m_server.listen(address, port))
        return true;
    if (error)
        *error = QStringLiteral("failed to listen on %1:%2: %3").arg(host).arg(port).arg(m_server.errorString());
    return false;
}

void ProxyInbound::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection())
        new ProxySession(m_protocol, client, this);
}

// HTTP has no greeting, so such a session starts at Request.
ProxySession::ProxySession(ProxyInbound::Protocol protocol, QTcpSocket *client, QObject *parent)
    : QObject(parent), m_protocol(protocol),
      m_stage(protocol == ProxyInbound::Protocol::Socks ? Stage::Greeting : Stage::Request), m_client(client)
{
    client->setParent(this);
    connect(client, &QTcpSocket::readyRead, this, &ProxySession::onClientData);
    connect(client, &QTcpSocket::disconnected, this, &ProxySession::close);
}

void ProxySession::onClientData()
{
    const QByteArray data = m_client->readAll();
    if (m_stage == Stage::Piping) {
        m_upstream->write(data);
        return;
    }
    // The request is already parsed, so these bytes are payload; they line up behind what came
    // with the request.
    if (m_stage == Stage::Connecting) {
        m_forward += data;
        return;
    }
    if (m_stage == Stage::Closing)
        return;
    m_buffer += data;
    if (m_buffer.size() > kMaxHead) {
        close();
        return;
    }
    if (m_protocol == ProxyInbound::Protocol::Http)
        handleHttp();
    else
        handleSocks();
}

// Runs again for each new piece of data and consumes nothing until the blank line that ends the
// head has arrived.
void ProxySession::handleHttp()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const qsizetype lineEnd = m_buffer.indexOf("\r\n");
    const QList<QByteArray> parts = m_buffer.left(lineEnd).split(' ');
    if (parts.size() != 3) {
        reply("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const QByteArray method = parts[0];
    if (method == "CONNECT") {
        const QByteArray target = parts[1];
        const qsizetype colon = target.lastIndexOf(':');
        bool ok = false;
        // toUShort() fails above 65535, so no range check is needed. In "example.com:443" the
        // colon is at 11 and the port is 443; a missing or leading colon gives 0 and is refused.
        const quint16 port = colon > 0 ? target.mid(colon + 1).toUShort(&ok) : 0;
        if (!ok || port == 0) {
            reply("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        QByteArray host = target.left(colon);
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        // A client may send tunnel data right behind the head; it starts after the four bytes of
        // the blank line.
        m_forward = m_buffer.mid(end + 4);
        m_buffer.clear();
        m_connectedReply = "HTTP/1.1 200 Connection established\r\n\r\n";
        open(QString::fromLatin1(host), port);
        return;
    }
    // Other methods must name a full http URL, since the host to connect to is taken from it.
    const QUrl url(QString::fromLatin1(parts[1]));
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        reply("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    m_forward = method + ' ' + path + ' ' + parts[2] + m_buffer.mid(lineEnd);
    m_buffer.clear();
    open(url.host(), quint16(url.port(80)));
}

// Parses from the start of m_buffer and returns while a message is incomplete, to be called again
// with more data.
void ProxySession::handleSocks()
{
    const auto byte = [this](qsizetype i) { return quint8(m_buffer.at(i)); };
    if (m_stage == Stage::Greeting) {
        if (m_buffer.size() < 2)
            return;
        if (byte(0) != 5) {
            close();
            return;
        }
        const int methods = byte(1);
        // The greeting is two bytes plus one per method: 05 01 00 is complete with three.
        if (m_buffer.size() < 2 + methods)
            return;
        const bool noAuth = m_buffer.mid(2, methods).contains('\0');
        m_buffer.remove(0, 2 + methods);
        if (!noAuth) {
            reply(QByteArray("\x05\xff", 2));
            return;
        }
        m_client->write(QByteArray("\x05\x00", 2));
        // Goes on below without returning, since the request may already be in the buffer and no
        // further signal would announce it.
        m_stage = Stage::Request;
    }
    // Five bytes are needed because the fifth holds the name length for address type 3.
    if (m_buffer.size() < 5)
        return;
    if (byte(0) != 5) {
        close();
        return;
    }
    const int command = byte(1);
    const int type = byte(3);
    // Size of the address field; a name includes its length byte. "example.com" gives 12, so the
    // whole request takes 4+12+2=18 bytes.
    qsizetype addrLen = type == 1 ? 4 : type == 4 ? 16 : type == 3 ? 1 + byte(4) : -1;
    if (addrLen < 0) {
        reply(socksReply(0x08)); // address type not supported
        return;
    }
    if (m_buffer.size() < 4 + addrLen + 2)
        return;
    QString host;
    if (type == 1) {
        host = QHostAddress(qFromBigEndian<quint32>(m_buffer.constData() + 4)).toString();
    } else if (type == 4) {
        host = QHostAddress(reinterpret_cast<const quint8 *>(m_buffer.constData() + 4)).toString();
    } else {
        host = QString::fromLatin1(m_buffer.mid(5, byte(4)));
    }
    // The port follows the address, high byte first: 01 BB is 443. For IPv4 it sits at offsets 8
    // and 9.
    const quint16 port = qFromBigEndian<quint16>(m_buffer.constData() + 4 + addrLen);
    m_forward = m_buffer.mid(4 + addrLen + 2);
    m_buffer.clear();
    if (command != 1) {
        reply(socksReply(0x07)); // only CONNECT
        return;
    }
    m_connectedReply = socksReply(0x00);
    open(host, port);
}

void ProxySession::open(const QString &host, quint16 port)
{
    // Set before connecting, so that client data arriving meanwhile goes to m_forward.
    m_stage = Stage::Connecting;
    m_upstream = new QTcpSocket(this);
    connect(m_upstream, &QTcpSocket::connected, this, &ProxySession::onUpstreamConnected);
    connect(m_upstream, &QTcpSocket::errorOccurred, this, &ProxySession::onUpstreamFailed);
    m_upstream->connectToHost(host, port);
}

void ProxySession::onUpstreamConnected()
{
    // From here on a broken upstream ends the relay through disconnected; a failure reply would
    // land in the middle of the client's data.
    disconnect(m_upstream, &QTcpSocket::errorOccurred, this, &ProxySession::onUpstreamFailed);
    connect(m_upstream, &QTcpSocket::readyRead, this, [this] { m_client->write(m_upstream->readAll()); });
    connect(m_upstream, &QTcpSocket::disconnected, this, &ProxySession::close);
    m_stage = Stage::Piping;
    // The success reply has to reach the client before the first byte from upstream.
    if (!m_connectedReply.isEmpty())
        m_client->write(m_connectedReply);
    if (!m_forward.isEmpty())
        m_upstream->write(m_forward);
    m_forward.clear();
}

void ProxySession::onUpstreamFailed()
{
    // A failure reported after the session began closing gets no reply.
    if (m_stage != Stage::Connecting)
        return;
    if (m_protocol == ProxyInbound::Protocol::Socks)
        reply(socksReply(0x05)); // connection refused
    else
        reply("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Sends a last message and ends the session; the bytes still go out because close() disconnects
// gracefully.
void ProxySession::reply(const QByteArray &bytes)
{
    m_client->write(bytes);
    close();
}

void ProxySession::close()
{
    if (m_stage == Stage::Closing) {
        finishWhenClosed();
        return;
    }
    const bool piping = m_stage == Stage::Piping;
    m_stage = Stage::Closing;
    // Bytes received but not yet relayed are handed across before the sockets are told to
    // disconnect, since onClientData() drops what it reads in the Closing stage.
    if (piping) {
        m_client->write(m_upstream->readAll());
        m_upstream->write(m_client->readAll());
    }
    // disconnectFromHost() sends what is still queued before closing.
    for (QTcpSocket *socket : {m_client, m_upstream}) {
        // There is no upstream socket if the session ends before open().
        if (!socket)
            continue;
        connect(socket, &QAbstractSocket::stateChanged, this, &ProxySession::finishWhenClosed);
        socket->disconnectFromHost();
    }
    // Ends the session even if a peer does not let its socket finish closing.
    QTimer::singleShot(5000, this, &QObject::deleteLater);
    // Sockets that are already unconnected emit no stateChanged, so the check is made once
    // directly.
    finishWhenClosed();
}

// Called on each state change; the session is deleted when no existing socket is still open, and a
// repeated deleteLater() has no further effect.
void ProxySession::finishWhenClosed()
{
    for (QTcpSocket *socket : {m_client, m_upstream})
        if (socket && socket->state() != QAbstractSocket::UnconnectedState)
            return;
    deleteLater();
}

} // namespace standin
