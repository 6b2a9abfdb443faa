// The window's "Quit" and the system's request to end (SIGTERM) while a key
// is connected: the connection controller's disconnect runs, its synchronous
// part clears the proxy before the call returns, and the cores end.

#include "test_support.h"
#include "tst_connection_support.h"

#include "app/my_app.h"
#include "app/quit.h"
#include "state/state_objects.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tovra;
using namespace tovra::test;

namespace {

QJsonValue proxyState()
{
    return QJsonDocument::fromJson(hostLibState()).object().value(QStringLiteral("proxy"));
}

} // namespace

class TstConnectionQuit : public QObject {
    Q_OBJECT

    std::unique_ptr<FourServers> m_servers;
    std::unique_ptr<ProbeServer> m_probe;

private slots:
    void initTestCase()
    {
        enterFreshInstallationDir();
        m_servers = std::make_unique<FourServers>();
        m_probe = std::make_unique<ProbeServer>(204);
        m_servers->servers.setProbeUrl(m_probe->url());
    }

    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000); }

    void quitWhileConnected_data()
    {
        QTest::addColumn<ConnectMode>("mode");
        QTest::addColumn<bool>("exitRequest");
        QTest::newRow("tray Quit, proxy mode") << ConnectMode::proxy << false;
        QTest::newRow("SIGTERM, vpn mode") << ConnectMode::vpn << true;
    }
    void quitWhileConnected()
    {
        QFETCH(ConnectMode, mode);
        QFETCH(bool, exitRequest);
        StateObjects states;
        Settings settings;
        settings.probeUrl = m_probe->url();
        states.setSettings(settings);
        ConnectionProvider &provider = states.connection();
        QCOMPARE(&provider, &states.connection());
        provider.changeConnectMode(mode);
        const VpnKeyPtr key = makeKey(QStringLiteral("Quit key"), {makeEntry(QStringLiteral("Amsterdam"), m_servers->fast)});
        provider.connect(key);
        QTRY_COMPARE_WITH_TIMEOUT(provider.state(), ConnectionProviderState::connect, 30000);
        const qint64 xray = provider.xrayProcessId();
        const qint64 singBox = provider.singBoxProcessId();
        QCOMPARE(proxyState().isObject(), mode == ConnectMode::proxy);

        MyApp::Options o;
        o.trayAvailable = [] { return true; };
        QList<int> exitCodes;
        o.exitProcess = [&exitCodes](int code) { exitCodes << code; };
        MyApp window(states, o);
        window.setUpWindow();
        window.setUpTray();
        if (exitRequest)
            window.onExitRequested();
        else
            window.quit();

        // Before the call returned: disconnecting, proxy cleared, channel closed.
        QCOMPARE(provider.state(), ConnectionProviderState::disconnecting);
        QVERIFY(proxyState().isNull());
        QVERIFY(!provider.hasChannel());
        QVERIFY(!provider.currentKey());
        QTRY_VERIFY(!processAlive(xray));
        if (singBox)
            QTRY_VERIFY(!processAlive(singBox));
        QTRY_COMPARE_WITH_TIMEOUT(exitCodes, QList<int>{0}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(provider.state(), ConnectionProviderState::disconnect, 20000);
    }
};

TOVRA_TEST_GUI_MAIN(TstConnectionQuit)
#include "tst_connection_quit.moc"
