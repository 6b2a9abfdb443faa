/*
 * Turns connections on a loopback port into outgoing flows, either straight to the named
 * destination or through a SOCKS5 server. The forwarder makes a child TunFlow per accepted socket,
 * and the flow is then driven by the signals of its client and upstream sockets. m_stage decides
 * how arriving bytes are read: as the destination line, as SOCKS answers, or as data to relay.
 * Client bytes that arrive too early wait in m_buffer until startPiping() sends them on. An end or
 * error on either side leads to close(), after which the flow deletes itself.
 */
#include "tun_forwarder.h"

#include <QHostAddress>
#include <QTimer>

namespace standin {

namespace {
// Bound on what is held while no newline has come: 1024 bytes still wait, 1025 close the flow.
constexpr qsizetype kMaxLine = 1024;
}

TunForwarder::TunForwarder(FlowRoute route, QObject *parent) : QObject(parent), m_route(std::move(route))
{
    // One signal may stand for several waiting connections, so the queue is drained. The forwarder
    // becomes the parent of the flows, which is how closeAll() finds them.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection())
            new TunFlow(m_route, client, this);
    });
}

bool TunForwarder::listen(QString *error)
{
    // Port 0 lets the system pick a free port; port() reports it once this succeeds.
    if (m_server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return true;
    *error = m_server.errorString();
    return false;
}

int TunForwarder::closeAll()
{
    int closed = 0;
    // A closing flow stays a child until its deferred deletion, so it is skipped here to keep it
    // out of the count. close() deletes nothing at once, which keeps the pointers in this list
    // valid during the loop.
    for (TunFlow *flow : findChildren<TunFlow *>(Qt::FindDirectChildrenOnly)) {
        if (!flow->isOpen())
            continue;
        flow->close();
        ++closed;
    }
    return closed;
}

TunFlow::TunFlow(const FlowRoute &route, QTcpSocket *client, QObject *parent)
    : QObject(parent), m_route(route), m_client(client), m_upstream(new QTcpSocket(this))
{
    // The accepted socket belongs to the server at first; with the flow as parent it is destroyed
    // together with the flow.
    client->setParent(this);
    connect(client, &QTcpSocket::readyRead, this, &TunFlow::onClientData);
    connect(client, &QTcpSocket::disconnected, this, &TunFlow::close);
    connect(m_upstream, &QTcpSocket::connected, this, &TunFlow::onUpstreamConnected);
    connect(m_upstream, &QTcpSocket::readyRead, this, &TunFlow::onUpstreamData);
    connect(m_upstream, &QTcpSocket::disconnected, this, &TunFlow::close);
    // A connection attempt that fails was never connected and so emits no disconnected signal; the
    // error signal covers that case.
    connect(m_upstream, &QTcpSocket::errorOccurred, this, &TunFlow::close);
}

void TunFlow::onClientData()
{
    const QByteArray data = m_client->readAll();
    if (m_stage == Stage::Piping) {
        m_upstream->write(data);
        return;
    }
    if (m_stage == Stage::Closing)
        return;
    m_buffer += data;
    if (m_stage != Stage::Destination)
        return; // held until the way out is open
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0) {
        if (m_buffer.size() > kMaxLine)
            close();
        return;
    }
    const QByteArray line = m_buffer.left(end).trimmed();
    // The newline goes too, and what remains is payload: "example.com:443\nabc" leaves "abc" for
    // startPiping().
    m_buffer.remove(0, end + 1);
    // The last colon is the separator, so "[::1]:443" splits at index 5 into "[::1]" and 443; the
    // brackets are removed below.
    const qsizetype colon = line.lastIndexOf(':');
    bool ok = false;
    const uint port = colon > 0 ? line.mid(colon + 1).toUInt(&ok) : 0;
    // colon is also the length of the host, and 255 is the most that the one-byte length in a
    // SOCKS5 request can express. A port of 70000 parses as a number but fails the range check.
    if (!ok || port == 0 || port > 65535 || colon > 255) {
        close();
        return;
    }
    m_host = line.left(colon);
    if (m_host.startsWith('[') && m_host.endsWith(']'))
        m_host = m_host.mid(1, m_host.size() - 2);
    m_port = quint16(port);
    // With SOCKS the socket goes to the proxy, and m_host and m_port are kept for the CONNECT
    // request.
    if (m_route.socks) {
        m_stage = Stage::SocksGreeting;
        m_upstream->connectToHost(QString::fromStdString(m_route.server), quint16(m_route.port));
    } else {
        m_stage = Stage::SocksConnect; // no handshake: piping once connected
        m_upstream->connectToHost(QString::fromLatin1(m_host), m_port);
    }
}

void TunFlow::onUpstreamConnected()
{
    if (!m_route.socks) {
        startPiping();
        return;
    }
    // SOCKS5: no authentication.
    m_upstream->write(QByteArray("\x05\x01\x00", 3));
}

void TunFlow::onUpstreamData()
{
    if (m_stage == Stage::Piping) {
        m_client->write(m_upstream->readAll());
        return;
    }
    if (m_stage == Stage::Closing)
        return;
    // An answer may come in pieces, so bytes are collected and each step returns until its answer
    // is whole.
    m_upBuffer += m_upstream->readAll();
    if (m_stage == Stage::SocksGreeting) {
        if (m_upBuffer.size() < 2)
            return;
        if (m_upBuffer.at(0) != 5 || m_upBuffer.at(1) != 0) {
            close();
            return;
        }
        m_upBuffer.remove(0, 2);
        m_stage = Stage::SocksConnect;
        QByteArray request("\x05\x01\x00", 3);
        const QHostAddress address(QString::fromLatin1(m_host));
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            request += char(1);
            const quint32 v4 = address.toIPv4Address();
            for (int shift = 24; shift >= 0; shift -= 8)
                request += char((v4 >> shift) & 0xff);
        } else {
            // Whatever is not an IPv4 literal goes as type 3: one length byte, then the text.
            request += char(3);
            request += char(m_host.size());
            request += m_host;
        }
        // The port goes high byte first: 443 is sent as 0x01, 0xBB.
        request += char(m_port >> 8);
        request += char(m_port & 0xff);
        m_upstream->write(request);
    }
    // Not an else branch: bytes left over after the greeting answer are looked at in the same
    // call.
    if (m_stage == Stage::SocksConnect) {
        // VER REP RSV ATYP BND.ADDR BND.PORT
        if (m_upBuffer.size() < 5)
            return;
        if (m_upBuffer.at(0) != 5 || m_upBuffer.at(1) != 0) {
            close();
            return;
        }
        const char type = m_upBuffer.at(3);
        // Four header bytes, the address and two port bytes: 4+4+2=10 for IPv4, 4+16+2=22 for
        // IPv6, and 4+1+n+2=7+n for a name of n bytes.
        const qsizetype length = type == 1 ? 10 : type == 4 ? 22 : 7 + quint8(m_upBuffer.at(4));
        if (m_upBuffer.size() < length)
            return;
        // Bytes behind the answer already come from the destination and belong to the client.
        const QByteArray rest = m_upBuffer.mid(length);
        m_upBuffer.clear();
        startPiping();
        if (!rest.isEmpty())
            m_client->write(rest);
    }
}

void TunFlow::startPiping()
{
    m_stage = Stage::Piping;
    if (!m_buffer.isEmpty())
        m_upstream->write(m_buffer);
    m_buffer.clear();
}

void TunFlow::close()
{
    // Disconnecting the sockets below emits disconnected, which calls close() again; this check
    // ends that call.
    if (m_stage == Stage::Closing)
        return;
    m_stage = Stage::Closing;
    // What is still queued goes out before each side closes; the flow goes
    // once both are closed (or after a grace time).
    const auto done = [this] {
        if (m_client->state() == QAbstractSocket::UnconnectedState &&
            m_upstream->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    };
    connect(m_client, &QTcpSocket::stateChanged, this, done);
    connect(m_upstream, &QTcpSocket::stateChanged, this, done);
    QTimer::singleShot(5000, this, &QObject::deleteLater);
    m_client->disconnectFromHost();
    m_upstream->disconnectFromHost();
    // A socket that is already unconnected emits no stateChanged, so the condition is also tested
    // directly.
    done();
}

} // namespace standin
