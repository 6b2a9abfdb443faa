#pragma once

#include "probe_server.h"

// Fixtures of the connection tests: the connectivity probe server, key
// records pointing at the loopback "VLESS servers" of the fake service (the
// stand-in core's observatory measures them), and a look at the cores this
// test process runs.

#include "engine_test_util.h"

#include "core/settings.h"
#include "engine/connection_provider.h"
#include "keys/vpn_key.h"
#include "vless_servers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace tovra::test {

using fake::ProbeServer;

inline VlessStaticPtr makeEntry(const QString &title, int port)
{
    auto e = std::make_shared<VlessStaticNew>();
    e->tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e->title = title;
    e->address = QStringLiteral("127.0.0.1");
    e->port = port;
    e->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e->sni = QStringLiteral("www.example.com");
    e->security = QStringLiteral("reality");
    e->publicKey = QStringLiteral("dGVzdC1wdWJsaWMta2V5LWZvci10aGUtc3RhbmQtaW4");
    e->shortId = QStringLiteral("0123abcd");
    e->fingerprint = QStringLiteral("chrome");
    e->flow = QStringLiteral("xtls-rprx-vision");
    e->type = QStringLiteral("tcp");
    e->staticLink = QStringLiteral("vless://%1@127.0.0.1:%2#%3").arg(e->uuid).arg(port).arg(title);
    return e;
}

// Probe answer delays of the four servers of the test keys: two that answer (the
// core measures about 180 and 240 ms), one that never answers within the
// core's probe limit, and a closed port.
struct FourServers {
    fake::VlessServers servers;
    quint16 fast = servers.add(180);
    quint16 slow = servers.add(240);
    quint16 silent = servers.add(10 * 60 * 1000);
};

inline VpnKeyPtr makeKey(const QString &title, const std::vector<VlessStaticPtr> &entries)
{
    auto k = std::make_shared<VpnKeyNew>();
    k->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    k->title = title;
    k->vlessStatics = entries;
    return k;
}

inline VlessStaticPtr entryTitled(const VpnKeyNew &key, const QString &title)
{
    for (const VlessStaticPtr &e : key.vlessStatics)
        if (e->title == title)
            return e;
    return nullptr;
}

inline QStringList titles(const VpnKeyNew &key)
{
    QStringList out;
    for (const VlessStaticPtr &e : key.vlessStatics)
        out << e->title;
    return out;
}

// Records every state the controller takes, in order.
class StateRecorder : public QObject {
public:
    explicit StateRecorder(ConnectionProvider &provider) : m_provider(provider)
    {
        m_states << provider.state();
        QObject::connect(&provider, &ConnectionProvider::changed, this, [this] {
            if (m_provider.state() != m_states.last())
                m_states << m_provider.state();
        });
    }
    const QList<ConnectionProviderState> &states() const { return m_states; }
    QStringList names() const
    {
        QStringList out;
        for (ConnectionProviderState s : m_states)
            out << connectionProviderStateName(s);
        return out;
    }
    void clear()
    {
        m_states.clear();
        m_states << m_provider.state();
    }

private:
    ConnectionProvider &m_provider;
    QList<ConnectionProviderState> m_states;
};

// True while the process exists and is not a zombie.
inline bool processAlive(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

// Stand-in cores (run folder's xray.exe and sing-box.exe) that are live
// children of this test process.
inline QList<qint64> runningCoresOfThisProcess()
{
    QList<qint64> out;
    const QString libWin = QFileInfo(runDir() + QStringLiteral("/lib_win")).canonicalFilePath();
    for (const qint64 pid : liveChildrenOf(::getpid())) {
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe.startsWith(libWin + QLatin1Char('/')))
            out << pid;
    }
    return out;
}

// True when a listening socket can be opened on 127.0.0.1 at the port.
inline bool portFree(int port)
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, quint16(port));
}

} // namespace tovra::test
