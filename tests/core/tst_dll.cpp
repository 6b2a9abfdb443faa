#include "core/dll.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QProcess>

#include <signal.h>

using namespace tovra;

static bool processIsZombieOrGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    return close < 0 || s.mid(close + 2, 1) == "Z";
}

// The native host library binding, against the Linux stand-in library.
class TstDll : public QObject {
    Q_OBJECT

    static QJsonObject state() { return QJsonDocument::fromJson(test::hostLibState()).object(); }

private slots:
    void init()
    {
        Dll::unloadForTesting();
        test::enterFreshInstallationDir();
    }

    void missingLibraryIsAnErrorThenLoadsOnceItAppears()
    {
        QFile::remove(QStringLiteral("lib_win/tovravpn.dll"));
        const Status first = Dll::truncateDllLog();
        QVERIFY(!first.ok());
        QVERIFY(first.error().contains(QStringLiteral("tovravpn.dll")));
        QVERIFY(!Dll::setSystemProxy(1234).ok());

        QVERIFY(QFile::link(test::runDir() + QStringLiteral("/lib_win/tovravpn.dll"), QStringLiteral("lib_win/tovravpn.dll")));
        QVERIFY(Dll::truncateDllLog().ok());
        const auto answer = Dll::setSystemProxy(1234);
        QVERIFY(answer.ok());
        QCOMPARE(answer.value(), QStringLiteral("success"));
    }

    void systemProxySetAndCleared()
    {
        QCOMPARE(Dll::setSystemProxy(13456).value(), QStringLiteral("success"));
        QCOMPARE(state().value("proxy").toObject().value("port").toInt(), 13456);
        QVERIFY(Dll::setSystemProxy(std::nullopt).ok());
        QVERIFY(state().value("proxy").isNull());
        QVERIFY(Dll::setSystemProxy(13457).ok());
        QVERIFY(Dll::cleanProxy().ok());
        QVERIFY(state().value("proxy").isNull());
    }

    void firewallRules()
    {
        QCOMPARE(Dll::checkXrayFirewallRule().value(), QStringLiteral("false"));
        const QString path = QDir::toNativeSeparators(QDir::current().absoluteFilePath(QStringLiteral("lib_win/xray.exe")));
        QCOMPARE(Dll::addXrayFirewallRule(path).value(), QStringLiteral("success"));
        QCOMPARE(Dll::checkXrayFirewallRule().value(), QStringLiteral("true"));
        QCOMPARE(Dll::checkFirewallRule().value(), QStringLiteral("false")); // sing-box rules are separate
        QCOMPARE(state().value("firewall").toObject().value("xray").toArray().first().toString(), path);
        Dll::deleteXrayFirewallRule();
        QCOMPARE(Dll::checkXrayFirewallRule().value(), QStringLiteral("false"));
    }

    void jobObjectAnswersAndScriptedErrors()
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(child.waitForStarted());
        QCOMPARE(Dll::assignToJobObject(child.processId()).value(), QStringLiteral("success"));
        QVERIFY(state().value("job").toArray().contains(int(child.processId())));
        QVERIFY(Dll::assignToJobObject(0).value().contains(QStringLiteral("Error")));

        test::scriptHostLibAnswers(R"({"AssignToJobObject":"Error: access denied","SetSystemProxy":"Success "})");
        QCOMPARE(Dll::assignToJobObject(child.processId()).value(), QStringLiteral("Error: access denied"));
        QCOMPARE(Dll::setSystemProxy(14000).value(), QStringLiteral("Success "));
        QVERIFY(state().value("proxy").isNull()); // a refused call changes nothing
        child.kill();
        child.waitForFinished();
    }

    void jobEndsWithTheClient_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("normal exit") << QStringList{QStringLiteral("--exit")};
        QTest::newRow("killed") << QStringList{};
    }
    void jobEndsWithTheClient()
    {
        QFETCH(QStringList, args);
        QProcess client;
        client.start(QStringLiteral(TOVRA_JOB_CLIENT), args);
        QVERIFY(client.waitForReadyRead(20000));
        const qint64 child = client.readLine().trimmed().toLongLong();
        QVERIFY(child > 0);
        if (args.isEmpty())
            client.kill(); // no exit handler runs
        QVERIFY(client.waitForFinished(20000));
        // The child was detached from the client; only the job can end it.
        QTRY_VERIFY_WITH_TIMEOUT(processIsZombieOrGone(child), 20000);
    }

    void jobLeavesAReusedProcessIdAlone_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("normal exit") << QStringList{QStringLiteral("--reuse"), QStringLiteral("--exit")};
        QTest::newRow("killed") << QStringList{QStringLiteral("--reuse")};
    }
    void jobLeavesAReusedProcessIdAlone()
    {
        // The assigned process ended and the system gave its id to another
        // program: the job must not end that one with the client.
        QFETCH(QStringList, args);
        QProcess client;
        client.start(QStringLiteral(TOVRA_JOB_CLIENT), args);
        QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine() || client.state() == QProcess::NotRunning, 20000);
        const qint64 other = client.readLine().trimmed().toLongLong();
        if (other == 0) {
            client.kill();
            client.waitForFinished();
            QSKIP("the system would not hand the process id out again");
        }
        QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 20000);
        const qint64 watchdog = client.readLine().trimmed().toLongLong();
        QVERIFY(watchdog > 0);
        if (!args.contains(QStringLiteral("--exit")))
            client.kill();
        QVERIFY(client.state() == QProcess::NotRunning || client.waitForFinished(20000));
        // The watchdog ends once it has acted on the job's processes.
        QTRY_VERIFY_WITH_TIMEOUT(processIsZombieOrGone(watchdog), 20000);
        QVERIFY(!processIsZombieOrGone(other));
        ::kill(pid_t(other), SIGKILL);
    }

    void exportsNeverThrow()
    {
        // A state file of another shape, a log that cannot be cut, a text the
        // state file cannot hold: each export answers, none aborts the client.
        QFile state(QStringLiteral("lib_win/tovravpn-state.json"));
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write(R"({"firewall": "x", "job": 5, "proxy": [1]})");
        state.close();
        QCOMPARE(Dll::checkXrayFirewallRule().value(), QStringLiteral("false"));
        QCOMPARE(Dll::setSystemProxy(15000).value(), QStringLiteral("success"));
        QVERIFY(QDir().mkpath(QStringLiteral("lib_win/sing-box.log/inside")));
        QVERIFY(Dll::truncateSingLog().ok());
        QVERIFY(QFileInfo(QStringLiteral("lib_win/sing-box.log")).isDir());

        QLibrary library(Dll::libraryPath());
        QVERIFY(library.load());
        using PathFn = const char *(*)(const char *);
        const auto add = reinterpret_cast<PathFn>(library.resolve("AddXrayFirewallRule"));
        QVERIFY(add);
        const char *answer = add("C:\\lib_win\\\xff\xfe.exe"); // not UTF-8: no JSON text can hold it
        QVERIFY(answer);
        QVERIFY2(QByteArray(answer).startsWith("Error"), answer);
        QCOMPARE(Dll::checkXrayFirewallRule().value(), QStringLiteral("false")); // nothing half-written
    }

    void truncatesBothLogs()
    {
        for (const char *name : {"lib_win/tovravpn.log", "lib_win/sing-box.log"}) {
            QFile f(QString::fromLatin1(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old lines\n");
        }
        QVERIFY(Dll::truncateDllLog().ok());
        QVERIFY(Dll::truncateSingLog().ok());
        QCOMPARE(QFileInfo(QStringLiteral("lib_win/tovravpn.log")).size(), qint64(0));
        QCOMPARE(QFileInfo(QStringLiteral("lib_win/sing-box.log")).size(), qint64(0));
    }

    void deleteAutorunRemovesTheEntry()
    {
        const QString entry = test::homeDir() + QStringLiteral("/.config/autostart/tovravpn.desktop");
        QDir().mkpath(QFileInfo(entry).absolutePath());
        QFile f(entry);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(Dll::deleteAutorun().ok());
        QVERIFY(!QFile::exists(entry));
        QVERIFY(Dll::deleteAutorun().ok()); // absent: nothing to do
    }
};

TOVRA_TEST_MAIN(TstDll)
#include "tst_dll.moc"
