// tovravpn-cli connect: a headless connection of a stored key, run as a real
// process in a temporary installation folder with the stand-in cores.

#include "test_store.h"
#include "test_support.h"
#include "tst_connection_support.h"

#include "core/preferences.h"
#include "keys/vpn_keys_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <QCoro/QCoroSignal>

#include <signal.h>

using namespace tovra;
using namespace tovra::test;

namespace {

QCoro::Task<> waitLoaded(VpnKeysProvider *store)
{
    while (!store->isLoaded())
        co_await qCoro(store, &VpnKeysProvider::changed);
}

// The command as a child process; its output read line by line as JSON.
class CliRun : public QObject {
public:
    explicit CliRun(const QStringList &args)
    {
        m_process.setWorkingDirectory(QDir::currentPath());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
            m_buffer += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_buffer.indexOf('\n')) >= 0) {
                m_lines << QJsonDocument::fromJson(m_buffer.left(end)).object();
                m_buffer.remove(0, end + 1);
            }
        });
        m_process.start(runDir() + QStringLiteral("/tovravpn-cli"), QStringList{QStringLiteral("connect")} + args);
    }
    ~CliRun() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(20000);
        }
    }

    QProcess &process() { return m_process; }
    const QList<QJsonObject> &lines() const { return m_lines; }
    QStringList states() const
    {
        QStringList out;
        for (const QJsonObject &o : m_lines)
            if (o.contains(QStringLiteral("state")))
                out << o.value(QStringLiteral("state")).toString();
        return out;
    }
    int serverReports() const
    {
        int n = 0;
        for (const QJsonObject &o : m_lines)
            n += o.contains(QStringLiteral("servers"));
        return n;
    }
    // The servers of the last report, by title.
    QHash<QString, QJsonObject> lastServers() const
    {
        QHash<QString, QJsonObject> out;
        for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
            if (!it->contains(QStringLiteral("servers")))
                continue;
            for (const QJsonValue &v : it->value(QStringLiteral("servers")).toArray())
                out.insert(v.toObject().value(QStringLiteral("title")).toString(), v.toObject());
            break;
        }
        return out;
    }
    void send(const QByteArray &line) { m_process.write(line + '\n'); }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_lines;
};

bool proxyClear()
{
    const QJsonValue proxy = QJsonDocument::fromJson(hostLibState()).object().value(QStringLiteral("proxy"));
    return proxy.isNull() || proxy.isUndefined();
}

} // namespace

class TstConnectionCli : public QObject {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;

    std::unique_ptr<FourServers> m_servers;
    std::unique_ptr<ProbeServer> m_probe;
    VpnKeyPtr m_key;

    std::optional<QString> storedPreference(const QString &name)
    {
        prefs.reopen(); // the command wrote the file
        return prefs->getString(name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(runDir() + QStringLiteral("/tovravpn-cli")));
        m_servers = std::make_unique<FourServers>();
        m_probe = std::make_unique<ProbeServer>(204);
        // The command's core probes the URL of the command's settings.
        m_servers->servers.setProbeUrl(m_probe->url());
        m_key = makeKey(QStringLiteral("Cli key"), {makeEntry(QStringLiteral("Amsterdam"), m_servers->fast),
                                                    makeEntry(QStringLiteral("Berlin"), m_servers->slow),
                                                    makeEntry(QStringLiteral("Dublin"), fake::VlessServers::closedPort())});
        VpnKeysProvider store(*prefs);
        QCoro::waitFor(waitLoaded(&store));
        QVERIFY(store.addKey(m_key));
        store.saveNow();
    }

    void init()
    {
        enterFreshInstallationDir();
        QFile settings(QStringLiteral("settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("probeUrl"), m_probe->url()}}).toJson());
    }

    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000); }

    void connectsPinsAndStopsOnSignal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("proxy, Ctrl-C") << "proxy" << int(SIGINT);
        QTest::newRow("vpn, SIGTERM") << "vpn" << int(SIGTERM);
    }
    void connectsPinsAndStopsOnSignal()
    {
        QFETCH(QString, mode);
        QFETCH(int, signalNumber);
        prefs.reopen();
        prefs->setString(QStringLiteral("Connecting-mode"), mode == "vpn" ? "proxy" : "vpn");

        CliRun run({m_key->id, QStringLiteral("--mode"), mode});
        QTRY_VERIFY_WITH_TIMEOUT(run.states().contains(QStringLiteral("connect")), 15000);
        QCOMPARE(run.states(), QStringList({"connecting", "connect"}));
        QCOMPARE(proxyClear(), mode == QLatin1String("vpn"));

        // The first report: pings, the balancer's choice, no pin.
        QTRY_VERIFY_WITH_TIMEOUT(run.serverReports() >= 1, 20000);
        QHash<QString, QJsonObject> servers = run.lastServers();
        QCOMPARE(servers.size(), 3);
        QVERIFY(servers[QStringLiteral("Amsterdam")].value(QStringLiteral("ping")).toInt() >= 90);
        QCOMPARE(servers[QStringLiteral("Dublin")].value(QStringLiteral("ping")).toInt(), VlessStaticNew::kPingFailed);
        QVERIFY(servers[QStringLiteral("Amsterdam")].value(QStringLiteral("auto")).toBool());
        QVERIFY(!servers[QStringLiteral("Berlin")].value(QStringLiteral("pinned")).toBool());

        // Pin, then back to automatic, then something it does not know.
        const QString berlinTag = servers[QStringLiteral("Berlin")].value(QStringLiteral("tag")).toString();
        run.send("pin " + berlinTag.toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(run.serverReports() >= 2, 20000);
        QVERIFY(run.lastServers()[QStringLiteral("Berlin")].value(QStringLiteral("pinned")).toBool());
        QCOMPARE(storedPreference(QStringLiteral("lastTag")), berlinTag);
        run.send("auto");
        QTRY_VERIFY_WITH_TIMEOUT(run.serverReports() >= 3, 20000);
        QVERIFY(!run.lastServers()[QStringLiteral("Berlin")].value(QStringLiteral("pinned")).toBool());
        QCOMPARE(storedPreference(QStringLiteral("lastTag")), QString(""));
        run.send("pin no-such-tag");
        QTRY_VERIFY(run.lines().last().contains(QStringLiteral("error")));

        // The signal disconnects, then the command ends with 0.
        ::kill(pid_t(run.process().processId()), signalNumber);
        QVERIFY(run.process().waitForFinished(10000));
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), 0);
        QCOMPARE(run.states(), QStringList({"connecting", "connect", "disconnecting", "disconnect"}));
        QVERIFY(proxyClear());
        // --mode was for this connection only.
        QCOMPARE(storedPreference(QStringLiteral("Connecting-mode")), mode == "vpn" ? "proxy" : "vpn");
    }

    void failuresEndWithTheirText_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown key") << QStringList{"no-such-id"} << "no key with id no-such-id";
        QTest::newRow("bad mode") << QStringList{"x", "--mode", "tunnel"} << "usage: tovravpn-cli connect";
        QTest::newRow("no core") << QStringList{"KEY", "--mode", "proxy"} << "Start xray failed: ";
    }
    void failuresEndWithTheirText()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        if (args.first() == QLatin1String("KEY")) {
            args.first() = m_key->id;
            QVERIFY(QFile::remove(QStringLiteral("lib_win/xray.exe")));
        }
        CliRun run(args);
        QVERIFY(run.process().waitForFinished(15000));
        QCOMPARE(run.process().exitCode(), 1);
        const QString err = QString::fromUtf8(run.process().readAllStandardError());
        QVERIFY2(err.startsWith(error), qPrintable(err));
    }
};

TOVRA_TEST_MAIN(TstConnectionCli)
#include "tst_connection_cli.moc"
