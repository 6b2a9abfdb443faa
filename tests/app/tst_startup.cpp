#include "test_support.h"

#include "app/exit_signals.h"
#include "app/main.h"
#include "backend/allowed_domains.h"
#include "core/dll.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "engine/net_adapters.h"
#include "fake_service.h"
#include "stored_keys_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>
#include "keys/vpn_keys_provider.h"
#include "core/store_lock.h"
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>

using namespace tovra;

namespace {

QString logPath()
{
    return test::homeDir() + QStringLiteral("/Documents/tovravpn.log");
}

QStringList logLines()
{
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QJsonValue proxyState()
{
    return QJsonDocument::fromJson(test::hostLibState()).object().value(QStringLiteral("proxy"));
}

// Sets the stand-in library's proxy as a connection in proxy mode would.
void setProxyInState(int port)
{
    QJsonObject state = QJsonDocument::fromJson(test::hostLibState()).object();
    state.insert(QStringLiteral("proxy"), QJsonObject{{"host", "127.0.0.1"}, {"port", port}});
    QSaveFile f(QStringLiteral("lib_win/tovravpn-state.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(state).toJson());
    QVERIFY(f.commit());
}

QString clientPath()
{
    return test::runDir() + QStringLiteral("/tovravpn");
}

// The client on the X11 platform of `display` (":N").
void useDisplay(QProcess &client, const QString &display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    client.setProcessEnvironment(env);
}

// A virtual X server on a free display of its choosing, for the client to
// lose.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        // -displayfd 1: the display's number on standard output once it
        // accepts clients.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("640x480x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000))
            return;
        QByteArray out;
        while (!out.contains('\n') && m_server.waitForReadyRead(10000))
            out += m_server.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok)
            m_name = QStringLiteral(":%1").arg(number);
    }
    ~VirtualDisplay() { end(SIGKILL); }

    // ":N", empty when the server did not start.
    QString name() const { return m_name; }
    QString errorText()
    {
        return m_server.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(m_server.readAllStandardError());
    }

    void end(int signalNumber)
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_server.processId()), signalNumber);
        m_server.waitForFinished(10000);
    }

private:
    QProcess m_server;
    QString m_name;
};

} // namespace

class TstStartup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void leftoverInstallerIsDeleted();
    void truncatesNativeLogs();
    void missingLibraryWritesTwoLogLines();
    void installationDirectory_data();
    void installationDirectory();
    void exitSignalReachesEventLoop();
    void ignoredSignalStaysIgnored();
    void clientEndsOnSignalAfterClearingProxy_data();
    void clientEndsOnSignalAfterClearingProxy();
    void clientStartsWithoutNativeLibrary();
    void clientWithManyKeysEndsOnSignal();
    void clientStartsWhenNativeLogsCannotBeCut();
    void secondStartBringsTheRunningClientForward();
    void clientWaitsForAStoreHeldByAnotherProgram();
    void clientKilledWhileMigratingLosesNoLegacyKey();
    void clientWithoutDisplayEndsCleanly();
    void clientEndsCleanlyWhenTheDisplayGoesAway_data();
    void clientEndsCleanlyWhenTheDisplayGoesAway();
    void backgroundChoresStart();
    void quitWithRequestsInFlight();
};

void TstStartup::init()
{
    Dll::unloadForTesting();
    QFile::remove(logPath());
    test::enterFreshInstallationDir();
}

void TstStartup::leftoverInstallerIsDeleted()
{
    writeFile(QStringLiteral("update.exe"), "MZ old installer");
    deleteLeftoverInstaller();
    QVERIFY(!QFile::exists(QStringLiteral("update.exe")));
    // Missing: nothing happens, no trace.
    deleteLeftoverInstaller();
    QVERIFY(logLines().isEmpty());
}

void TstStartup::truncatesNativeLogs()
{
    writeFile(QStringLiteral("lib_win/tovravpn.log"), "old lines of the library\n");
    writeFile(QStringLiteral("lib_win/sing-box.log"), "old lines of sing-box\n");
    truncateNativeLogs();
    QCOMPARE(QFileInfo(QStringLiteral("lib_win/tovravpn.log")).size(), 0);
    QCOMPARE(QFileInfo(QStringLiteral("lib_win/sing-box.log")).size(), 0);
    QVERIFY(logLines().isEmpty());
}

void TstStartup::missingLibraryWritesTwoLogLines()
{
    QVERIFY(QFile::remove(QStringLiteral("lib_win/tovravpn.dll")));
    truncateNativeLogs();
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    const QRegularExpression dll(QStringLiteral(
        R"(^Date: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3,6} Message: Truncate dll log error: .*tovravpn\.dll.*\.\.$)"));
    const QRegularExpression sing(QStringLiteral(
        R"(^Date: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3,6} Message: Truncate sing log error: .*tovravpn\.dll.*\.\.$)"));
    QVERIFY2(dll.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY2(sing.match(lines[1]).hasMatch(), qPrintable(lines[1]));
}

void TstStartup::installationDirectory_data()
{
    QTest::addColumn<bool>("cwdHasLibWin");
    QTest::addColumn<bool>("exeDirHasLibWin");
    QTest::addColumn<bool>("changed");

    QTest::newRow("working directory is an installation") << true << true << false;
    QTest::newRow("started from elsewhere") << false << true << true;
    QTest::newRow("no installation anywhere") << false << false << false;
}

void TstStartup::installationDirectory()
{
    QFETCH(bool, cwdHasLibWin);
    QFETCH(bool, exeDirHasLibWin);
    QFETCH(bool, changed);
    QTemporaryDir cwd, exeDir;
    if (cwdHasLibWin)
        QDir(cwd.path()).mkpath(QStringLiteral("lib_win"));
    if (exeDirHasLibWin)
        QDir(exeDir.path()).mkpath(QStringLiteral("lib_win"));
    QVERIFY(QDir::setCurrent(cwd.path()));

    QCOMPARE(enterInstallationDir(exeDir.path()), changed);
    const QString expected = QFileInfo(changed ? exeDir.path() : cwd.path()).canonicalFilePath();
    QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(), expected);
}

void TstStartup::exitSignalReachesEventLoop()
{
    ExitSignals signals_;
    QSignalSpy spy(&signals_, &ExitSignals::exitRequested);
    ::raise(SIGTERM);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), int(SIGTERM));
    ::raise(SIGINT);
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), int(SIGINT));
}

void TstStartup::ignoredSignalStaysIgnored()
{
    // Started with SIGHUP ignored (nohup): a hang-up must not end the client.
    std::signal(SIGHUP, SIG_IGN);
    {
        ExitSignals signals_;
        QSignalSpy spy(&signals_, &ExitSignals::exitRequested);
        ::raise(SIGHUP);
        QCOMPARE(spy.count(), 0);
        // Signals reach the event loop in the order raised: the first one
        // heard is the later SIGTERM, and it stays the only one.
        ::raise(SIGTERM);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), int(SIGTERM));
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
    }
    std::signal(SIGHUP, SIG_DFL);
    ExitSignals signals_;
    QSignalSpy spy(&signals_, &ExitSignals::exitRequested);
    ::raise(SIGHUP);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), int(SIGHUP));
}

void TstStartup::clientEndsOnSignalAfterClearingProxy_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// The real client in a fresh installation directory: start-up cleans up,
// and the system's request to end takes the "Quit" path.
void TstStartup::clientEndsOnSignalAfterClearingProxy()
{
    QFETCH(int, signalNumber);
    writeFile(QStringLiteral("update.exe"), "MZ old installer");
    setProxyInState(3128); // left by an unclean end
    writeFile(QStringLiteral("settings.json"), "{}");

    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(clientPath(), {});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));

    // Start-up deleted the leftover installer and cleared the stale proxy.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("update.exe")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(proxyState().isNull(), 20000);
    QCOMPARE(client.state(), QProcess::Running);

    // A connection in proxy mode sets it again; the end must clear it.
    setProxyInState(20808);
    QElapsedTimer took;
    took.start();
    ::kill(pid_t(client.processId()), signalNumber);
    QVERIFY(client.waitForFinished(10000));
    const qint64 ms = took.elapsed();
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QVERIFY(proxyState().isNull());
    // It ends after the one-second wait of "Quit", not at once.
    QVERIFY2(ms >= 900, qPrintable(QString::number(ms)));
    qInfo("client ended %lld ms after the signal", ms);
    // The only log lines: the main page's firewall check, one per core.
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines)
        QVERIFY2(line.contains(QStringLiteral(" Message: CURRENT DIRECTORY: ")), qPrintable(line));
}

void TstStartup::clientStartsWithoutNativeLibrary()
{
    QVERIFY(QFile::remove(QStringLiteral("lib_win/tovravpn.dll")));
    writeFile(QStringLiteral("settings.json"), "{}");
    writeFile(QStringLiteral("update.exe"), "MZ");

    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(clientPath(), {});
    QVERIFY(client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(logLines().size() >= 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("update.exe")), 20000);
    const QStringList lines = logLines();
    QVERIFY2(lines[0].contains(QStringLiteral(" Message: Truncate dll log error: ")), qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(QStringLiteral(" Message: Truncate sing log error: ")), qPrintable(lines[1]));
    // Start-up went on: the client runs, and still ends cleanly.
    QCOMPARE(client.state(), QProcess::Running);
    ::kill(pid_t(client.processId()), SIGTERM);
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
}

// A store of tens of thousands of keys: the window takes them without
// holding its event loop (the cards are made as they come into sight), so
// the keys show and the system's request to end is served as with a few.
void TstStartup::clientWithManyKeysEndsOnSignal()
{
    const QString store = Preferences::filePath();
    const auto removeStore = qScopeGuard([&store] { QFile::remove(store); });
    QVERIFY(test::writePreferenceFileWithKeys(store, 30000));
    writeFile(QStringLiteral("settings.json"), "{}");

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    client.setProcessEnvironment(env);
    client.start(clientPath(), {});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += client.readAllStandardOutput()).contains("keys-shown") ||
                                 client.state() != QProcess::Running,
                             60000);
    QVERIFY2(out.contains("keys-shown"), (out + client.readAllStandardError().right(2000)).constData());

    ::kill(pid_t(client.processId()), SIGTERM);
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
}

// Logs the native library cannot cut (here: folders in their place) are
// its own failure: start-up goes on.
void TstStartup::clientStartsWhenNativeLogsCannotBeCut()
{
    QVERIFY(QDir().mkpath(QStringLiteral("lib_win/tovravpn.log/x")));
    QVERIFY(QDir().mkpath(QStringLiteral("lib_win/sing-box.log/x")));
    writeFile(QStringLiteral("settings.json"), "{}");
    writeFile(QStringLiteral("update.exe"), "MZ");

    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(clientPath(), {});
    QVERIFY(client.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("update.exe")), 20000);
    // Start-up reaches the main page, whose firewall check writes a line per core.
    QTRY_VERIFY_WITH_TIMEOUT(logLines().join(QLatin1Char('\n')).count(QStringLiteral(" Message: CURRENT DIRECTORY: ")) >= 2 ||
                                 client.state() != QProcess::Running,
                             20000);
    QCOMPARE(client.state(), QProcess::Running);
    QVERIFY(QFileInfo(QStringLiteral("lib_win/sing-box.log")).isDir());
    ::kill(pid_t(client.processId()), SIGTERM);
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
}

// One client per user's store: a second start asks the running one to come
// forward and ends at once.
void TstStartup::secondStartBringsTheRunningClientForward()
{
    writeFile(QStringLiteral("settings.json"), "{}");
    writeFile(QStringLiteral("update.exe"), "MZ");
    QProcess first;
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(clientPath(), {});
    QVERIFY(first.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("update.exe")), 20000);

    writeFile(QStringLiteral("update.exe"), "MZ");
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(clientPath(), {});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(QFile::exists(QStringLiteral("update.exe"))); // it ended before its own start-up
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += first.readAll()).contains("Brought to the front by a second start"), 20000);
    QCOMPARE(first.state(), QProcess::Running);

    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 0);
}

// A command of tovravpn-cli holds the store (here: this test): the client
// opens its window and waits for the store there, then loads the keys as
// that command left them and writes over none of them.
void TstStartup::clientWaitsForAStoreHeldByAnotherProgram()
{
    writeFile(QStringLiteral("settings.json"), "{}");
    QFile::remove(Preferences::filePath());
    StoreLock held;
    QVERIFY(held.tryLock());

    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOVRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    client.setProcessEnvironment(env);
    client.start(clientPath(), {});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    QByteArray output;
    QTRY_VERIFY2_WITH_TIMEOUT((output += client.readAll()).contains("first-frame"), output.constData(), 30000);
    QVERIFY2(output.contains("The key store is held by another program: waiting for it"), output.constData());
    QCOMPARE(client.state(), QProcess::Running);

    // What the command stores before it lets go.
    const VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(
        QStringLiteral("vless://0a0a0a0a-1111-4222-8333-444444444444@a.example:443?security=tls&type=tcp#Added by the command"),
        KeySources()));
    QVERIFY(key);
    QVERIFY(Preferences()
                .setString(VpnKeysProvider::kStorageKey, QStringLiteral("[%1]").arg(QString::fromStdString(key->toJson().dump())))
                .ok());
    const QByteArray stored = [] {
        QFile f(Preferences::filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    held.unlock();

    QTRY_VERIFY_WITH_TIMEOUT((output += client.readAll()).contains("The key store is this client's now"), 30000);
    StoreLock later;
    QVERIFY(!later.tryLock()); // the client's now
    QCOMPARE(client.state(), QProcess::Running);
    ::kill(pid_t(client.processId()), SIGTERM);
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitCode(), 0);
    const std::optional<QString> list = Preferences().getString(VpnKeysProvider::kStorageKey);
    QVERIFY2(list && list->contains(QStringLiteral("Added by the command")), stored.constData());
}

// The client finds legacy keys beside 1,000 stored ones and is killed
// (SIGKILL) at random moments of its start, the migration and its one save
// included. Every kill leaves either the legacy list as it was, or the
// migrated keys together with every stored one.
void TstStartup::clientKilledWhileMigratingLosesNoLegacyKey()
{
    writeFile(QStringLiteral("settings.json"), "{}");
    const VpnKeyPtr model = QCoro::waitFor(VpnKeyNew::extractFrom(
        QStringLiteral("vless://0a0a0a0a-1111-4222-8333-444444444444@a.example:443?security=tls&type=tcp#Stored"), KeySources()));
    QVERIFY(model);
    std::string list = "[";
    for (int i = 0; i < 1000; ++i) {
        model->id = QStringLiteral("stored-%1").arg(i);
        list += (i ? "," : "") + model->toJson().dump();
    }
    list += ']';
    const QString legacy = QStringLiteral(
        R"([{"title":"Legacy 1","access":"vless://0b0b0b0b-1111-4222-8333-444444444444@b.example:8443?security=tls&type=ws#B"},)"
        R"({"title":"Legacy 2","access":"not a key","base64":"%1"}])")
                               .arg(QString::fromLatin1(QByteArray("vless://0c0c0c0c-1111-4222-8333-444444444444@c.example:443?"
                                                                   "security=tls&type=tcp#C")
                                                            .toBase64()));
    const QByteArray initial = test::preferenceFileWithLegacyKeys(legacy.toUtf8(), QByteArray::fromStdString(list));
    const QString path = Preferences::filePath();
    const auto storedNow = [&path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    };

    QRandomGenerator random(20270103);
    constexpr int kRuns = 20;
    qint64 typicalMs = -1;
    int kills = 0;
    int lost = 0;
    for (int run = 0; run < kRuns; ++run) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            QSaveFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(initial);
            QVERIFY(f.commit());
        }
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        client.start(clientPath(), {});
        QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
        clock.start();
        if (typicalMs < 0) {
            // The first run shows how long the start takes to its save.
            QTRY_VERIFY_WITH_TIMEOUT(!storedNow().contains(QStringLiteral("Vpn-keys")), 60000);
            typicalMs = clock.elapsed();
        } else {
            QTest::qWait(int(random.bounded(int(typicalMs * 12 / 10) + 1)));
        }
        ::kill(pid_t(client.processId()), SIGKILL);
        ++kills;
        QVERIFY(client.waitForFinished(10000));

        const QJsonObject after = storedNow();
        QVERIFY2(!after.isEmpty(), qPrintable(QStringLiteral("run %1: the store is unreadable").arg(run)));
        const QJsonDocument keys = QJsonDocument::fromJson(after.value(QStringLiteral("vpn-keys-new")).toString().toUtf8());
        const QJsonArray saved = keys.array();
        bool whole = false;
        if (after.contains(QStringLiteral("Vpn-keys"))) {
            whole = after.value(QStringLiteral("Vpn-keys")).toString() == legacy && saved.size() == 1000;
        } else {
            whole = saved.size() == 1002 && saved.at(0).toObject().value(QStringLiteral("title")) == QStringLiteral("Legacy 1") &&
                    saved.at(1).toObject().value(QStringLiteral("title")) == QStringLiteral("Legacy 2") &&
                    saved.at(1001).toObject().value(QStringLiteral("id")) == QStringLiteral("stored-999");
        }
        lost += !whole;
        QVERIFY2(whole, qPrintable(QStringLiteral("run %1: keys were lost").arg(run)));
    }
    qInfo("%d runs killed, %d lost keys (a whole start took %lld ms)", kills, lost, typicalMs);
}

// No display to open: the toolkit's fatal error ends the client with exit
// code 1 and a line of its own, not with an abort (and a core dump), and
// before any of its start-up.
void TstStartup::clientWithoutDisplayEndsCleanly()
{
    writeFile(QStringLiteral("settings.json"), "{}");
    writeFile(QStringLiteral("update.exe"), "MZ");
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // No X server listens on display 64999 (nor on a TCP port for it).
    useDisplay(client, QStringLiteral(":64999"));
    client.start(clientPath(), {});
    QVERIFY(client.waitForStarted(10000));
    QVERIFY(client.waitForFinished(20000));
    const QByteArray output = client.readAll();
    QVERIFY2(client.exitStatus() == QProcess::NormalExit, output.constData());
    QCOMPARE(client.exitCode(), 1);
    QVERIFY2(output.contains("the toolkit could not start"), output.constData());
    QVERIFY(QFile::exists(QStringLiteral("update.exe")));
}

void TstStartup::clientEndsCleanlyWhenTheDisplayGoesAway_data()
{
    QTest::addColumn<bool>("withExitSignal");
    QTest::newRow("the X server ends") << false;
    // As a session's end or a time-out ends a process group.
    QTest::newRow("the X server ends with a SIGTERM to the client") << true;
}

// The X server goes away under a running client: it ends with exit code 1
// after clearing the system proxy its connection had set, instead of leaving
// the toolkit to call exit() under the running network threads.
void TstStartup::clientEndsCleanlyWhenTheDisplayGoesAway()
{
    QFETCH(bool, withExitSignal);
    VirtualDisplay display;
    QVERIFY2(!display.name().isEmpty(), qPrintable(display.errorText()));
    writeFile(QStringLiteral("settings.json"), "{}");
    writeFile(QStringLiteral("update.exe"), "MZ");
    setProxyInState(3128); // left by an unclean end: start-up clears it

    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    useDisplay(client, display.name());
    client.start(clientPath(), {});
    QVERIFY(client.waitForStarted(10000));
    // Start-up is through its repairs.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("update.exe")) || client.state() != QProcess::Running, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(proxyState().isNull() || client.state() != QProcess::Running, 20000);
    QVERIFY2(client.state() == QProcess::Running, client.readAll().constData());

    setProxyInState(20808); // a connection in proxy mode
    if (withExitSignal)
        ::kill(pid_t(client.processId()), SIGTERM);
    display.end(SIGTERM);
    QVERIFY(client.waitForFinished(20000));
    const QByteArray output = client.readAll();
    QVERIFY2(client.exitStatus() == QProcess::NormalExit, output.constData());
    QVERIFY2(proxyState().isNull(), output.constData());
    if (!withExitSignal) {
        QCOMPARE(client.exitCode(), 1);
        QVERIFY2(output.contains("the connection to the display is lost"), output.constData());
    } else {
        // The "Quit" path (0) or the lost display (1), whichever came first.
        QVERIFY2(client.exitCode() == 0 || client.exitCode() == 1, output.constData());
    }
}

// The chores that nothing waits for: the allowed-domain refresh (at once and
// every 60 seconds) and the stale adapter removal.
void TstStartup::backgroundChoresStart()
{
    fake::FakeService service;
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    trustExtraCaFiles(service.settings().extraCaFiles);
    service.scriptAllMirrors("POST", fake::FakeService::kAllowedDomainPath,
                             fake::Reply::json(200, R"({"domains":["sub.example", "other .example"]})"));

    // A stand-in PowerShell that records the command it was given.
    QTemporaryDir stubDir;
    const QString argsFile = stubDir.filePath(QStringLiteral("args"));
    QFile stub(stubDir.filePath(QStringLiteral("PowerShell.exe")));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(argsFile) + "'\n");
    stub.close();
    QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(stubDir.path()) + ":" + path);

    NetworkRequests requests;
    AllowedDomains allowedDomains(service.settings());
    startBackgroundChores(allowedDomains, NetAdapters(NetAdapters::Runner::PowerShell), requests);

    const auto recorded = [&argsFile] {
        QFile f(argsFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), NetAdapters::kDeleteCommand, 30000);

    QTRY_COMPARE_WITH_TIMEOUT(allowedDomains.domains(), (QStringList{"sub.example", "other.example"}), 20000);
    QTimer *timer = allowedDomains.refreshTimer();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 60000);
    QVERIFY(service.unexpected().isEmpty());

    qputenv("PATH", path);
}

// The real client ended by the system while three requests hang: the
// allowed-domain list, the SNI list and the subscription of a legacy key
// being migrated. Every end is clean (exit code 0: no crash in the TLS
// library's clean-up), fifty times over, and the interrupted migration keeps
// the legacy key for the next start.
void TstStartup::quitWithRequestsInFlight()
{
    fake::FakeService service;
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    const Settings settings = service.settings();
    // Headers and half a body, then nothing: each request stays in flight.
    service.scriptAllMirrors("POST", fake::FakeService::kAllowedDomainPath, fake::Reply::stall(200, R"({"domains":["a"]})"));
    service.scriptAllMirrors("POST", fake::FakeService::kAllowedSniPath, fake::Reply::stall(200, R"({"snis":["a"]})"));
    for (const QString &host : service.subscriptionHosts())
        service.script(host, "GET", QStringLiteral("/sub/abc"), fake::Reply::stall(200, "dmxlc3M6Ly9h"));

    const QJsonObject file{{"apiBaseUrls", QJsonArray::fromStringList(settings.apiBaseUrls)},
                           {"listAccessCode", settings.listAccessCode},
                           {"transferAccessCode", settings.transferAccessCode},
                           {"adminApiBaseUrl", settings.adminApiBaseUrl},
                           {"adminSecret", settings.adminSecret},
                           {"subscriptionMirrorHosts", QJsonArray::fromStringList(settings.subscriptionMirrorHosts)},
                           {"extraCaFiles", QJsonArray::fromStringList(settings.extraCaFiles)}};
    writeFile(QStringLiteral("settings.json"), QJsonDocument(file).toJson());

    const QString legacy = QString::fromUtf8(
        QJsonDocument(QJsonArray{QJsonObject{{"title", "Old"}, {"access", service.subscriptionUrl("sub.example", "sub/abc")}}})
            .toJson(QJsonDocument::Compact));
    QDir().mkpath(QFileInfo(Preferences::filePath()).absolutePath());
    writeFile(Preferences::filePath(), QJsonDocument(QJsonObject{{"Vpn-keys", legacy}}).toJson());

    const auto inFlight = [&service] {
        const QList<fake::Request> seen = service.requests();
        bool domains = false, snis = false, subscription = false;
        for (const fake::Request &r : seen) {
            domains |= r.path == fake::FakeService::kAllowedDomainPath;
            snis |= r.path == fake::FakeService::kAllowedSniPath;
            subscription |= r.path == QLatin1String("/sub/abc");
        }
        return domains && snis && subscription;
    };

    constexpr int kRuns = 50;
    for (int run = 0; run < kRuns; ++run) {
        service.clearRequests();
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(clientPath(), {});
        QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(inFlight() || client.state() != QProcess::Running, 20000);
        QByteArray output = client.readAll();
        QVERIFY2(client.state() == QProcess::Running, output.constData());
        ::kill(pid_t(client.processId()), SIGTERM);
        // Answers nobody waits for any more must not keep the test's own
        // loop from seeing the end.
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, 15000);
        output += client.readAll();
        // The toolkit's complaints about threads come before a crash, when
        // one follows at all.
        for (const char *complaint : {"not created in the main() thread", "Timers cannot", "Timers can only"})
            QVERIFY2(!output.contains(complaint), qPrintable(QStringLiteral("run %1:\n").arg(run) + output));
        QVERIFY2(client.exitStatus() == QProcess::NormalExit, qPrintable(QStringLiteral("run %1 crashed:\n").arg(run) + output));
        QVERIFY2(client.exitCode() == 0,
                 qPrintable(QStringLiteral("run %1 ended with %2:\n").arg(run).arg(client.exitCode()) + output));
    }

    QFile store(Preferences::filePath());
    QVERIFY(store.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(store.readAll()).object().value(QStringLiteral("Vpn-keys")).toString(), legacy);
}

TOVRA_TEST_MAIN(TstStartup)
#include "tst_startup.moc"
