// The connection controller against the stand-in cores as real child
// processes and the stand-in native library: the road of one connection in
// both modes, the failure exits, fatal errors of the children, overtaken
// sequences and many cycles in a row.

#include "test_peer.h"
#include "test_store.h"
#include "test_support.h"
#include "standin_core.h"
#include "tst_connection_support.h"

#include "core/dll.h"
#include "core/preferences.h"
#include "engine/net_adapters.h"
#include "engine/xray_channel.h"
#include "debug_capture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

using namespace tovra;
using namespace tovra::test;
using namespace std::chrono_literals;
using tovra::test::DebugCapture;

namespace {

using State = ConnectionProviderState;

QJsonObject libState()
{
    return QJsonDocument::fromJson(hostLibState()).object();
}

// No system proxy set (never set, or cleared).
bool proxyClear()
{
    const QJsonValue proxy = libState().value(QStringLiteral("proxy"));
    return proxy.isNull() || proxy.isUndefined();
}

QList<qint64> jobPids()
{
    QList<qint64> out;
    for (const QJsonValue &v : libState().value(QStringLiteral("job")).toArray())
        out << qint64(v.toDouble());
    return out;
}

// Replaces lib_win/<exe> by a script that runs the stand-in core and writes a
// fatal error on its standard error once lib_win/<exe>.fatal exists; split,
// it comes in two writes with a pause between them, the word itself cut.
void installFatalTrigger(const QString &exe, bool split = false)
{
    const QString fatal = split ? QStringLiteral("printf 'FA' >&2\n"
                                                 "sleep 0.3\n"
                                                 "printf 'TAL test: the core cannot go on\\n' >&2\n")
                                : QStringLiteral("echo \"FATAL test: the core cannot go on\" >&2\n");
    const QString path = QStringLiteral("lib_win/") + exe;
    const QString real = runDir() + QStringLiteral("/lib_win/") + exe;
    QFile::remove(path);
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n"
                                "\"%1\" \"$@\" &\n"
                                "core=$!\n"
                                "trap 'kill $core 2>/dev/null; exit 0' TERM INT\n"
                                "while [ ! -e \"%2.fatal\" ]; do sleep 0.05; done\n"
                                "%3"
                                "kill $core\n"
                                "wait $core\n"
                                "exit 1\n")
                     .arg(real, path, fatal)
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// The port of the stand-in sing-box's TUN listener, from its log (0 until announced).
int tunStandInPort()
{
    QFile log(QStringLiteral("lib_win/sing-box.log"));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression re(QStringLiteral("tun stand-in listening on 127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(log.readAll()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

void raiseFatal(const QString &exe)
{
    QFile f(QStringLiteral("lib_win/") + exe + QStringLiteral(".fatal"));
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

class TstConnectionProvider : public QObject {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;

private:
    std::unique_ptr<ConnectionProvider> m_provider;
    std::unique_ptr<ProbeServer> m_probe;
    std::unique_ptr<FourServers> m_servers;
    // The probe URL of the providers made (the settings' "probeUrl").
    QString m_probeUrl;

    // Four servers: greeting after 180 ms and 240 ms, never, and a closed port.
    VpnKeyPtr fourServerKey()
    {
        return makeKey(QStringLiteral("Test key"), {makeEntry(QStringLiteral("Amsterdam"), m_servers->fast),
                                                    makeEntry(QStringLiteral("Berlin"), m_servers->slow),
                                                    makeEntry(QStringLiteral("Cairo"), m_servers->silent),
                                                    makeEntry(QStringLiteral("Dublin"), fake::VlessServers::closedPort())});
    }

    ConnectionProvider &makeProvider(ConnectMode mode, ConnectionProvider::Options options = {})
    {
        options.probeUrl = m_probeUrl;
        m_provider = std::make_unique<ConnectionProvider>(*prefs, options);
        m_provider->changeConnectMode(mode);
        return *m_provider;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(runDir() + QStringLiteral("/lib_win/xray.exe")));
        QVERIFY(QFile::exists(runDir() + QStringLiteral("/lib_win/sing-box.exe")));
        m_servers = std::make_unique<FourServers>();
    }

    void init()
    {
        enterFreshInstallationDir();
        m_probe = std::make_unique<ProbeServer>(204);
        m_probeUrl = m_probe->url();
        m_servers->servers.setProbeUrl(m_probeUrl);
    }

    void cleanup()
    {
        m_provider.reset();
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000);
    }

    // The road of one connection: connect, read the core, pin and unpin,
    // disconnect.
    void connectsReadsAndDisconnects_data()
    {
        QTest::addColumn<ConnectMode>("mode");
        QTest::addColumn<int>("probeStatus");
        QTest::newRow("proxy mode, probe 204") << ConnectMode::proxy << 204;
        QTest::newRow("vpn mode, probe 200") << ConnectMode::vpn << 200;
    }
    void connectsReadsAndDisconnects()
    {
        QFETCH(ConnectMode, mode);
        QFETCH(int, probeStatus);
        m_probe->setStatus(probeStatus);
        ConnectionProvider &p = makeProvider(mode);
        StateRecorder states(p);
        const VpnKeyPtr key = fourServerKey();
        const VlessStaticPtr amsterdam = key->vlessStatics[0], berlin = key->vlessStatics[1], cairo = key->vlessStatics[2],
                             dublin = key->vlessStatics[3];

        p.connect(key);
        QCOMPARE(p.state(), State::connecting);
        QCOMPARE(p.currentKey(), key);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);
        QCOMPARE(states.names(), QStringList({"disconnect", "connecting", "connect"}));
        QVERIFY(p.hasChannel());
        QVERIFY(!p.errorText());

        // Cores running and bound to the job; the proxy only in proxy mode.
        const qint64 xrayPid = p.xrayProcessId();
        QVERIFY(processAlive(xrayPid));
        QVERIFY(jobPids().contains(xrayPid));
        const QJsonValue proxy = libState().value(QStringLiteral("proxy"));
        qint64 singBoxPid = 0;
        if (mode == ConnectMode::proxy) {
            QCOMPARE(proxy.toObject().value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
            QCOMPARE(proxy.toObject().value(QStringLiteral("port")).toInt(), p.inboundPort());
            QVERIFY(!p.tunControllerPort());
            QCOMPARE(p.singBoxProcessId(), 0);
        } else {
            QVERIFY(proxy.isNull());
            QVERIFY(p.tunControllerPort());
            singBoxPid = p.singBoxProcessId();
            QVERIFY(processAlive(singBoxPid));
            QVERIFY(jobPids().contains(singBoxPid));
            QCOMPARE(QFileInfo(QStringLiteral("lib_win/singconfig.json")).permissions() & 0x0077, 0);
        }
        QCOMPARE(QFileInfo(QStringLiteral("lib_win/xrayconfig.json")).permissions() & 0x0077, 0);
        QCOMPARE(QSet<int>({p.apiPort(), p.inboundPort(), p.tunControllerPort().value_or(-1)}).size(), 3);

        // The observatory's measurements, halved; sorted by ping.
        QTRY_VERIFY_WITH_TIMEOUT(amsterdam->ping && berlin->ping && dublin->ping, 20000);
        QVERIFY(!cairo->ping);
        QCOMPARE(*dublin->ping, VlessStaticNew::kPingFailed);
        QVERIFY2(*amsterdam->ping >= 90 && *amsterdam->ping < *berlin->ping && *berlin->ping >= 120,
                 qPrintable(QStringLiteral("%1 %2").arg(*amsterdam->ping).arg(*berlin->ping)));
        QCOMPARE(titles(*key), QStringList({"Amsterdam", "Berlin", "Cairo", "Dublin"}));

        // The balancer's own choice, the probe, no pin yet.
        QTRY_COMPARE(key->autoVlessStatic, amsterdam);
        QVERIFY(!key->currentVlessStatic);
        QTRY_VERIFY(m_probe->hits() >= 1);
        QTRY_COMPARE(p.isConnectionWorking(), probeStatus == 204);

        // Pin a location, then back to automatic.
        QCoro::waitFor(p.changeLocation(berlin));
        QTRY_COMPARE(key->currentVlessStatic, berlin);
        QCOMPARE(prefs->getString(QStringLiteral("lastTag")), berlin->tag);
        QCoro::waitFor(p.changeLocation(nullptr));
        QTRY_VERIFY(!key->currentVlessStatic);
        QCOMPARE(prefs->getString(QStringLiteral("lastTag")), QString(""));

        // Disconnect: the stop and the proxy clearing happen before it returns.
        states.clear();
        QElapsedTimer clock;
        clock.start();
        p.disconnect();
        QCOMPARE(p.state(), State::disconnecting);
        QVERIFY(!p.currentKey());
        QVERIFY(!p.hasChannel());
        QVERIFY(!p.tunControllerPort());
        QVERIFY(!key->autoVlessStatic && !key->currentVlessStatic);
        QVERIFY(proxyClear());
        QTRY_VERIFY(!processAlive(xrayPid));
        if (singBoxPid)
            QTRY_VERIFY(!processAlive(singBoxPid));
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnect, 20000);
        QVERIFY(clock.elapsed() >= 900);
        QCOMPARE(states.names(), QStringList({"connect", "disconnecting", "disconnect"}));
        QVERIFY(!p.errorText());
    }

    // Every failing step ends the sequence with its text and leaves nothing running.
    void failuresEndTheSequence_data()
    {
        QTest::addColumn<ConnectMode>("mode");
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QString>("expected"); // the error text, or its start when it ends in "…"

        QTest::newRow("no probe url") << ConnectMode::proxy << "no-probe-url"
                                      << "Xray configuration generation failed: …";
        QTest::newRow("sing-box config unwritable") << ConnectMode::vpn << "block lib_win/singconfig.json"
                                                    << "Write sing-box configuration failed: …";
        QTest::newRow("xray config unwritable") << ConnectMode::proxy << "block lib_win/xrayconfig.json"
                                                << "Write xray configuration failed: …";
        QTest::newRow("no sing-box") << ConnectMode::vpn << "remove lib_win/sing-box.exe"
                                     << "Start sing-box failed: …";
        QTest::newRow("no xray, proxy") << ConnectMode::proxy << "remove lib_win/xray.exe"
                                        << "Start xray failed: …";
        QTest::newRow("no xray, vpn") << ConnectMode::vpn << "remove lib_win/xray.exe"
                                      << "Start xray failed: …";
        QTest::newRow("sing-box job refused") << ConnectMode::vpn << "{\"AssignToJobObject\": \"Error: refused by the test\"}"
                                              << "Assign sing-box to job failed: Error: refused by the test";
        QTest::newRow("xray job refused, proxy")
            << ConnectMode::proxy << "{\"AssignToJobObject\": \"Error: refused by the test\"}"
            << "Assign xray to job failed: Error: refused by the test";
        QTest::newRow("xray job refused, vpn")
            << ConnectMode::vpn << "{\"AssignToJobObject\": {\"xray\": \"Error: refused by the test\"}}"
            << "Assign xray to job failed: Error: refused by the test";
        QTest::newRow("proxy answer not exactly success") << ConnectMode::proxy << "{\"SetSystemProxy\": \"Success \"}"
                                                          << "System proxy setting failed: Success ";
    }
    void failuresEndTheSequence()
    {
        QFETCH(ConnectMode, mode);
        QFETCH(QString, setUp);
        QFETCH(QString, expected);
        if (setUp == QLatin1String("no-probe-url"))
            m_probeUrl.clear();
        else if (setUp.startsWith(QLatin1String("block ")))
            QVERIFY(QDir().mkpath(setUp.mid(6)));
        else if (setUp.startsWith(QLatin1String("remove ")))
            QVERIFY(QFile::remove(setUp.mid(7)));
        else
            scriptHostLibAnswers(setUp.toUtf8());

        ConnectionProvider &p = makeProvider(mode);
        StateRecorder states(p);
        QSignalSpy changed(&p, &ConnectionProvider::changed);
        const VpnKeyPtr key = fourServerKey();
        p.connect(key);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnect, 30000);

        QVERIFY(p.errorText());
        if (expected.endsWith(QStringLiteral("…"))) {
            const QString prefix = expected.chopped(1);
            QVERIFY2(p.errorText()->startsWith(prefix) && p.errorText()->size() > prefix.size(), qPrintable(*p.errorText()));
        } else {
            QCOMPARE(*p.errorText(), expected);
        }
        QCOMPARE(states.names(), QStringList({"disconnect", "connecting", "disconnect"}));
        QCOMPARE(p.currentKey(), key); // kept: the next connect cleans up first
        QVERIFY(!p.hasChannel());
        QVERIFY(proxyClear());
        // Whatever was started (sing-box before a failing Xray step) is killed.
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000);
        for (qint64 pid : jobPids())
            QTRY_VERIFY(!processAlive(pid));
        if (setUp.contains(QLatin1String("xray\"")))
            QCOMPARE(jobPids().size(), 1); // sing-box was bound, then killed

        // clearError forgets the text without a notification.
        const qsizetype notified = changed.size();
        p.clearError();
        QVERIFY(!p.errorText());
        QCOMPARE(changed.size(), notified);
    }

    // After a failure the next connect clears up first, through reconnecting.
    void nextConnectAfterFailureReconnects()
    {
        QVERIFY(QFile::remove(QStringLiteral("lib_win/xray.exe")));
        ConnectionProvider &p = makeProvider(ConnectMode::proxy);
        StateRecorder states(p);
        const VpnKeyPtr key = fourServerKey();
        p.connect(key);
        QTRY_VERIFY_WITH_TIMEOUT(p.errorText(), 30000);
        QCOMPARE(p.state(), State::disconnect);

        QVERIFY(QFile::link(runDir() + QStringLiteral("/lib_win/xray.exe"), QStringLiteral("lib_win/xray.exe")));
        p.clearError();
        states.clear();
        p.connect(key);
        QCOMPARE(p.state(), State::reconnecting);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);
        QCOMPARE(states.names(), QStringList({"disconnect", "reconnecting", "connect"}));
        QVERIFY(processAlive(p.xrayProcessId()));
    }

    // A core that reports a fatal error while connected ends the connection.
    void fatalFromACoreDisconnects_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("split");
        QTest::newRow("xray") << "xray.exe"
                              << "Xray error: " << false;
        QTest::newRow("sing-box") << "sing-box.exe"
                                  << "Sing box error: " << false;
        QTest::newRow("xray, the word split over two writes") << "xray.exe"
                                                              << "Xray error: " << true;
        QTest::newRow("sing-box, the word split over two writes") << "sing-box.exe"
                                                                  << "Sing box error: " << true;
    }
    void fatalFromACoreDisconnects()
    {
        QFETCH(QString, exe);
        QFETCH(QString, prefix);
        QFETCH(bool, split);
        installFatalTrigger(exe, split);
        ConnectionProvider &p = makeProvider(ConnectMode::vpn);
        const VpnKeyPtr key = fourServerKey();
        p.connect(key);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);

        StateRecorder states(p);
        raiseFatal(exe);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnecting, 20000);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(p.errorText());
        QVERIFY2(p.errorText()->startsWith(prefix + QStringLiteral("FATAL test: the core cannot go on")),
                 qPrintable(*p.errorText()));
        QVERIFY(!p.currentKey());
        QVERIFY(proxyClear());
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnect, 20000);
        QVERIFY(clock.elapsed() >= 800);
        QCOMPARE(states.names(), QStringList({"connect", "disconnecting", "disconnect"}));
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000);
    }

    // A disconnect (or a newer connect) overtakes a connect sequence at its
    // next wait: it never ends in `connect`, and what it started is ended.
    void disconnectWhileConnectingNeverConnects_data()
    {
        QTest::addColumn<ConnectMode>("mode");
        QTest::addColumn<QString>("when");
        QTest::newRow("at once, proxy") << ConnectMode::proxy << "at once";
        QTest::newRow("cores started, vpn") << ConnectMode::vpn << "cores started";
        QTest::newRow("cores started, proxy") << ConnectMode::proxy << "cores started";
        QTest::newRow("reconnect clean-up, proxy") << ConnectMode::proxy << "reconnecting";
    }
    void disconnectWhileConnectingNeverConnects()
    {
        QFETCH(ConnectMode, mode);
        QFETCH(QString, when);
        ConnectionProvider &p = makeProvider(mode);
        const VpnKeyPtr key = fourServerKey();
        if (when == QLatin1String("reconnecting")) {
            p.connect(key);
            QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);
            p.connect(key);
            QCOMPARE(p.state(), State::reconnecting);
        } else {
            p.connect(key);
            if (when == QLatin1String("cores started"))
                QTRY_VERIFY_WITH_TIMEOUT(p.hasChannel(), 30000); // in the last wait before `connect`
            QCOMPARE(p.state(), State::connecting);
        }
        StateRecorder states(p);
        p.disconnect();
        QCOMPARE(p.state(), State::disconnecting);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnect, 20000);
        // The overtaken sequence's wait began before the disconnect's settle
        // pause, so it has ended by now; a moment more for it to go quiet.
        QTest::qWait(200);
        const QString before = when == QLatin1String("reconnecting") ? "reconnecting" : "connecting";
        QCOMPARE(states.names(), QStringList({before, "disconnecting", "disconnect"}));
        QVERIFY(!states.states().contains(State::connect));
        QVERIFY(!p.currentKey());
        QVERIFY(!p.hasChannel());
        QVERIFY(proxyClear());
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000);
    }

    // Twenty connect / reconnect / disconnect cycles, each operation overtaking
    // the one before at a different point, leave no core running and no port
    // held; whenever the state is `connect` the cores and the channel are there.
    void cyclesLeaveNothingBehind()
    {
        ConnectionProvider &p = makeProvider(ConnectMode::vpn);
        const VpnKeyPtr key = fourServerKey();
        QSet<int> ports;
        QStringList inconsistencies;
        int connects = 0;
        QObject::connect(&p, &ConnectionProvider::changed, &p, [&] {
            if (p.state() != State::connect)
                return;
            ++connects;
            const bool vpn = p.connectMode() == ConnectMode::vpn;
            if (!p.hasChannel() || !processAlive(p.xrayProcessId()) || (vpn && !processAlive(p.singBoxProcessId())))
                inconsistencies << QStringLiteral("connect without its cores or channel");
        });
        const auto notePorts = [&] {
            ports << p.apiPort() << p.inboundPort();
            if (p.tunControllerPort())
                ports << *p.tunControllerPort();
        };
        // How long each operation runs before the next one: a wait in ms, or
        // -1 for "until connected".
        const int afterConnect[] = {0, -1, 300, 700};
        const int afterReconnect[] = {0, -1, 150, 0};
        const auto runFor = [&](int ms) {
            if (ms >= 0)
                QTest::qWait(ms);
            else
                QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);
        };
        for (int i = 0; i < 20; ++i) {
            p.changeConnectMode(i % 2 ? ConnectMode::proxy : ConnectMode::vpn);
            p.connect(key);
            runFor(afterConnect[i % 4]);
            notePorts();
            p.connect(key); // reconnect
            runFor(afterReconnect[(i / 2) % 4]);
            notePorts();
            p.disconnect();
            QTest::qWait(i % 3 == 0 ? 0 : 200);
        }
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnect, 20000);
        QVERIFY2(inconsistencies.isEmpty(), qPrintable(inconsistencies.join(QLatin1Char('\n'))));
        QVERIFY(connects >= 11);
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000);
        for (qint64 pid : jobPids())
            QTRY_VERIFY(!processAlive(pid));
        ports.remove(0);
        QVERIFY(!ports.isEmpty());
        // A listener of an ended core may take a moment to be released.
        for (int port : ports)
            QTRY_VERIFY2_WITH_TIMEOUT(portFree(port), qPrintable(QString::number(port)), 20000);
        QVERIFY(proxyClear());
    }

    // A native stop that fails is reported, and the disconnect still ends.
    void stoppingErrorIsReported()
    {
        ConnectionProvider &p = makeProvider(ConnectMode::proxy);
        QVERIFY(QFile::remove(QStringLiteral("lib_win/tovravpn.dll")));
        Dll::unloadForTesting();
        QSignalSpy changed(&p, &ConnectionProvider::changed);
        p.disconnect();
        QCOMPARE(p.state(), State::disconnecting);
        QVERIFY(p.errorText());
        QVERIFY2(p.errorText()->startsWith(QStringLiteral("Stopping VPN error: Failed to load dynamic library")),
                 qPrintable(*p.errorText()));
        QCOMPARE(changed.size(), 2); // the state, then the error
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnect, 20000);
        Dll::unloadForTesting(); // the next test's folder has the library again
    }

    // The refresh timer reads the balancer again: a pin set from outside
    // shows up without any call.
    void refreshFollowsTheBalancer()
    {
        ConnectionProvider::Options options;
        options.refreshInterval = 300ms;
        ConnectionProvider &p = makeProvider(ConnectMode::proxy, options);
        const VpnKeyPtr key = fourServerKey();
        const VlessStaticPtr berlin = key->vlessStatics[1];
        p.connect(key);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);
        QVERIFY(!key->currentVlessStatic);

        auto channel = XrayChannel::create(QStringLiteral("127.0.0.1"), p.apiPort());
        QVERIFY(channel);
        QVERIFY(await(channel.value()->overrideBalancerTarget(ConnectionProvider::kBalancerTag, berlin->tag)));
        QTRY_COMPARE_WITH_TIMEOUT(key->currentVlessStatic, berlin, 20000);
        const int hits = m_probe->hits();
        QTRY_VERIFY_WITH_TIMEOUT(m_probe->hits() > hits, 20000);
    }

    // While not connected a tick only notifies: no probe, no pings, no pins.
    void idleRefreshOnlyNotifies()
    {
        ConnectionProvider::Options options;
        options.refreshInterval = 50ms;
        ConnectionProvider &p = makeProvider(ConnectMode::proxy, options);
        QSignalSpy changed(&p, &ConnectionProvider::changed);
        QTRY_VERIFY(changed.size() >= 3);
        QCOMPARE(m_probe->hits(), 0);
        QVERIFY(!p.isConnectionWorking());
        QCOMPARE(p.state(), State::disconnect);
        QCOMPARE(ConnectionProvider(*prefs).options().refreshInterval, 10000ms);
    }

    // A core that ends by itself while connected (killed, crashed, or quiet
    // about it) takes the connection down with an error naming it.
    void coreEndingWhileConnectedEndsTheConnection_data()
    {
        QTest::addColumn<ConnectMode>("mode");
        QTest::addColumn<QString>("core");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("expected");
        QTest::newRow("xray killed, proxy") << ConnectMode::proxy << "xray" << int(SIGKILL) << "Xray error: xray.exe crashed (exit code ";
        QTest::newRow("xray ends quietly, vpn") << ConnectMode::vpn << "xray" << int(SIGTERM)
                                                << "Xray error: xray.exe exited unexpectedly (exit code 0)";
        QTest::newRow("sing-box killed, vpn") << ConnectMode::vpn << "sing-box" << int(SIGKILL)
                                              << "Sing box error: sing-box.exe crashed (exit code ";
    }
    void coreEndingWhileConnectedEndsTheConnection()
    {
        QFETCH(ConnectMode, mode);
        QFETCH(QString, core);
        QFETCH(int, signalNumber);
        QFETCH(QString, expected);
        ConnectionProvider &p = makeProvider(mode);
        const VpnKeyPtr key = fourServerKey();
        p.connect(key);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);
        const qint64 xrayPid = p.xrayProcessId();
        const qint64 singBoxPid = p.singBoxProcessId();
        QVERIFY(mode == ConnectMode::proxy ? !proxyClear() : singBoxPid > 0);

        StateRecorder states(p);
        QSignalSpy changed(&p, &ConnectionProvider::changed);
        ::kill(pid_t(core == QLatin1String("xray") ? xrayPid : singBoxPid), signalNumber);
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnecting, 20000);
        QVERIFY(p.errorText());
        QVERIFY2(p.errorText()->startsWith(expected), qPrintable(*p.errorText()));
        if (!expected.endsWith(QLatin1Char(')')))
            QVERIFY2(p.errorText()->endsWith(QLatin1Char(')')), qPrintable(*p.errorText()));
        QVERIFY(!p.currentKey());
        QVERIFY(!p.hasChannel());
        QVERIFY(proxyClear());
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnect, 20000);
        QCOMPARE(states.names(), QStringList({"connect", "disconnecting", "disconnect"}));
        // The other core is ended too; nothing is reported twice.
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000);
        QVERIFY(!processAlive(xrayPid) && !processAlive(singBoxPid));
        const QString error = *p.errorText();
        QTest::qWait(300);
        QCOMPARE(*p.errorText(), error);
    }

    // A core that runs but never opens its ports is caught after the wait.
    void coreThatNeverListensFailsTheConnect_data()
    {
        QTest::addColumn<ConnectMode>("mode");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("expected");
        QTest::newRow("xray, proxy") << ConnectMode::proxy << "xray.exe" << "Xray error: xray.exe does not listen on its inbound port ";
        // sing-box runs too: the silent core is still named and reported as Xray.
        QTest::newRow("xray, vpn") << ConnectMode::vpn << "xray.exe" << "Xray error: xray.exe does not listen on its inbound port ";
        QTest::newRow("sing-box, vpn") << ConnectMode::vpn << "sing-box.exe"
                                       << "Sing box error: sing-box.exe does not listen on its controller port ";
    }
    void coreThatNeverListensFailsTheConnect()
    {
        QFETCH(ConnectMode, mode);
        QFETCH(QString, exe);
        QFETCH(QString, expected);
        const QString path = QStringLiteral("lib_win/") + exe;
        QVERIFY(QFile::remove(path));
        QFile script(path);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec sleep 30\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        ConnectionProvider &p = makeProvider(mode);
        StateRecorder states(p);
        p.connect(fourServerKey());
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::disconnect, 30000);
        QVERIFY(p.errorText());
        QVERIFY2(p.errorText()->startsWith(expected), qPrintable(*p.errorText()));
        QCOMPARE(states.names(), QStringList({"disconnect", "connecting", "disconnect"}));
        QVERIFY(!p.hasChannel());
        QVERIFY(proxyClear());
        for (qint64 pid : jobPids())
            QTRY_VERIFY(!processAlive(pid));
    }

    // Step 6: stale adapters are removed before the cores start unless three
    // or more are counted; a count that takes too long counts as none.
    void adapterRemovalThroughTheController_data()
    {
        QTest::addColumn<QByteArray>("countAnswer"); // shell code answering the count
        QTest::addColumn<bool>("removed");
        QTest::newRow("two") << QByteArray("echo 2") << true;
        QTest::newRow("three") << QByteArray("echo 3") << false;
        QTest::newRow("five") << QByteArray("echo 5") << false;
        QTest::newRow("count times out") << QByteArray("exec sleep 30") << true;
    }
    void adapterRemovalThroughTheController()
    {
        QFETCH(QByteArray, countAnswer);
        QFETCH(bool, removed);
        QTemporaryDir stubDir;
        QVERIFY(stubDir.isValid());
        const QByteArray dir = QFile::encodeName(stubDir.path());
        QFile stub(stubDir.filePath(QStringLiteral("PowerShell.exe")));
        QVERIFY(stub.open(QIODevice::WriteOnly));
        // Records each command (count or removal) and when cores ran.
        stub.write("#!/bin/sh\ncase \"$1\" in\n"
                   "  *pnputil*) echo remove >> '" + dir + "/calls' ;;\n"
                   "  *) echo count >> '" + dir + "/calls'; " + countAnswer + " ;;\nesac\n");
        stub.close();
        QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir + ":" + path);
        const auto restore = qScopeGuard([path] { qputenv("PATH", path); });

        // The count that sleeps 30 s runs into this limit.
        ConnectionProvider::Options options;
        options.adapters = NetAdapters(NetAdapters::Runner::PowerShell, 500ms);
        ConnectionProvider &p = makeProvider(ConnectMode::vpn, options);
        p.connect(fourServerKey());
        // The cores start only after the count (and the removal).
        QTRY_VERIFY_WITH_TIMEOUT(p.singBoxProcessId() > 0, 15000);
        QFile calls(stubDir.filePath(QStringLiteral("calls")));
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QByteArray seen = calls.readAll();
        QCOMPARE(seen, removed ? QByteArray("count\nremove\n") : QByteArray("count\n"));
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);
    }

    // In VPN mode the controller asks sing-box to drop the connections that
    // were open before the tunnel was up; in proxy mode there is no one to ask.
    void vpnConnectDropsSingBoxConnections()
    {
        ConnectionProvider::Options options;
        options.settleDelay = 3s; // room for a flow before the tunnel is declared up
        ConnectionProvider &p = makeProvider(ConnectMode::vpn, options);
        QFile::remove(QStringLiteral("lib_win/sing-box.log"));
        p.connect(fourServerKey());
        // A flow through sing-box and Xray, opened during the connect's last wait.
        int tunPort = 0;
        QTRY_VERIFY_WITH_TIMEOUT((tunPort = tunStandInPort()) > 0 && p.xrayProcessId() > 0, 30000);
        QVERIFY(waitForListening(p.inboundPort()));
        QVERIFY(p.state() != State::connect);
        QTcpServer origin;
        QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
        QTcpSocket flow;
        flow.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(tunPort));
        QVERIFY(flow.waitForConnected(20000));
        flow.write(QByteArray("127.0.0.1:") + QByteArray::number(origin.serverPort()) + "\n");
        QTRY_VERIFY_WITH_TIMEOUT(origin.hasPendingConnections(), 20000);
        QCOMPARE(flow.state(), QAbstractSocket::ConnectedState);

        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);
        // Dropped by sing-box on the controller's request; nothing else ends it.
        QTRY_COMPARE_WITH_TIMEOUT(flow.state(), QAbstractSocket::UnconnectedState, 20000);
    }

    // The connectivity probe's failures leave the connection marked as not
    // working, each with its debug line.
    void probeFailuresMarkTheConnectionNotWorking()
    {
        ConnectionProvider::Options options;
        options.refreshInterval = 1h; // ticks only on request
        options.probeTimeout = 400ms;
        ConnectionProvider &p = makeProvider(ConnectMode::proxy, options);
        p.connect(fourServerKey());
        QTRY_COMPARE_WITH_TIMEOUT(p.state(), State::connect, 30000);
        QTRY_VERIFY(p.isConnectionWorking());
        // The connect's own reads (pings, balancer) may still be on their way
        // on a loaded machine: let them land, so each probe below is counted
        // alone.
        for (int quietRounds = 0; quietRounds < 40; ++quietRounds) {
            QSignalSpy changed(&p, &ConnectionProvider::changed);
            QTest::qWait(250);
            if (changed.isEmpty())
                break;
        }

        // The probe URL changed under the running connection, for its
        // probes and the servers' answers alike.
        const auto useProbeUrl = [this, &p](const QString &url) {
            TestPeer::setProbeUrl(p, url);
            m_servers->servers.setProbeUrl(url);
        };
        const auto probeOnce = [&p] {
            DebugCapture::clear();
            QSignalSpy changed(&p, &ConnectionProvider::changed);
            await(TestPeer::checkConnection(p));
            return changed.size();
        };
        DebugCapture capture(DebugCapture::Echo::Off);

        // An answer other than 204: not working, not an error.
        m_probe->setStatus(200);
        QCOMPARE(probeOnce(), 1);
        QVERIFY(!p.isConnectionWorking());
        QCOMPARE(DebugCapture::startingWith(QStringLiteral("ERROR _checkConnection: ")), QStringList());

        // Back to 204, then a refused connection.
        m_probe->setStatus(204);
        probeOnce();
        QVERIFY(p.isConnectionWorking());
        useProbeUrl(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(fake::VlessServers::closedPort()));
        QCOMPARE(probeOnce(), 1);
        QVERIFY(!p.isConnectionWorking());
        QCOMPARE(DebugCapture::startingWith(QStringLiteral("ERROR _checkConnection: ")).size(), 1);

        // A server that never answers: the probe's own limit ends it.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        useProbeUrl(m_probe->url());
        probeOnce();
        QVERIFY(p.isConnectionWorking());
        useProbeUrl(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(silent.serverPort()));
        QCOMPARE(probeOnce(), 1);
        QVERIFY(!p.isConnectionWorking());
        QCOMPARE(DebugCapture::startingWith(QStringLiteral("ERROR _checkConnection: no answer within 400 ms")).size(), 1);
    }

    // The mode and the sort order are stored by name and read back; the same
    // value again changes nothing.
    void modeAndSortOrderAreStored()
    {
        prefs->setString(QStringLiteral("Connecting-mode"), QStringLiteral("Proxy"));
        prefs->setString(QStringLiteral("Vless-sorting-type"), QStringLiteral("alphabet"));
        {
            ConnectionProvider p(*prefs);
            QCOMPARE(p.connectMode(), ConnectMode::vpn);
            QCOMPARE(p.sortType(), VlessSortType::byPing);
            QCOMPARE(p.state(), State::disconnect);
            QVERIFY(!p.isConnectionWorking());

            QSignalSpy changed(&p, &ConnectionProvider::changed);
            p.changeConnectMode(ConnectMode::vpn);
            QCOMPARE(changed.size(), 0);
            QCOMPARE(prefs->getString(QStringLiteral("Connecting-mode")), QStringLiteral("Proxy"));
            p.changeConnectMode(ConnectMode::proxy);
            QCOMPARE(changed.size(), 1);
            QCOMPARE(p.connectMode(), ConnectMode::proxy);
            p.changeSortType(VlessSortType::byAlphabet);
            QCOMPARE(p.sortType(), VlessSortType::byAlphabet);
        }
        QCOMPARE(prefs->getString(QStringLiteral("Connecting-mode")), QStringLiteral("proxy"));
        QCOMPARE(prefs->getString(QStringLiteral("Vless-sorting-type")), QStringLiteral("byAlphabet"));
        ConnectionProvider again(*prefs);
        QCOMPARE(again.connectMode(), ConnectMode::proxy);
        QCOMPARE(again.sortType(), VlessSortType::byAlphabet);
    }
};

TOVRA_TEST_MAIN(TstConnectionProvider)
#include "tst_connection_provider.moc"
