// Stale TUN adapter chores against a stub "PowerShell.exe" on PATH.

#include "engine_test_util.h"
#include "test_support.h"

#include "engine/net_adapters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tovra;
using tovra::test::await;
using tovra::test::fileLogLines;

namespace {

// The command texts as the Windows host must receive them.
const QString kCount = QStringLiteral(
    R"ps((Get-PnpDevice | Where-Object { $_.Name -match "sing-tun Tunnel" -and $_.Status -eq "Unknown"}).Count)ps");
const QString kDelete = QStringLiteral(
    R"ps(foreach ($dev in (Get-PnpDevice | Where-Object { $_.Name -match "sing-tun Tunnel" -and $_.Status -eq "Unknown" })) { Start-Process pnputil -ArgumentList "/remove-device", "$($dev.InstanceId)" -NoNewWindow -Wait})ps");

const QString kTooLong = QStringLiteral("It takes too long to get the number of unknown adapters!");
const QString kProcessError = QStringLiteral("Received quantity unknown adapters process error: ");

bool logged(const QString &message)
{
    for (const QString &line : fileLogLines())
        if (line.endsWith(QStringLiteral("Message: ") + message + QLatin1Char('.')))
            return true;
    return false;
}

} // namespace

class TstNetAdapters : public QObject {
    Q_OBJECT

    QTemporaryDir m_stubDir;
    QByteArray m_path;
    // Every chore runs through the stub PowerShell on PATH.
    const NetAdapters m_adapters{NetAdapters::Runner::PowerShell};

    // Puts a "PowerShell.exe" on PATH that records its arguments and then runs `body`.
    void stub(const QByteArray &body)
    {
        QFile::remove(m_stubDir.filePath(QStringLiteral("args")));
        QFile::remove(m_stubDir.filePath(QStringLiteral("argc")));
        QFile f(m_stubDir.filePath(QStringLiteral("PowerShell.exe")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray dir = QFile::encodeName(m_stubDir.path());
        f.write("#!/bin/sh\n");
        f.write("printf '%s' \"$1\" > '" + dir + "/args'\n");
        f.write("echo $# > '" + dir + "/argc'\n");
        f.write("echo $$ > '" + dir + "/pid'\n");
        f.write(body + "\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QString stubArgument() const
    {
        QFile f(m_stubDir.filePath(QStringLiteral("args")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int stubArgc() const
    {
        QFile f(m_stubDir.filePath(QStringLiteral("argc")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : -1;
    }
    bool stubRan() const { return QFile::exists(m_stubDir.filePath(QStringLiteral("args"))); }

private slots:
    void initTestCase()
    {
        // On Linux the TUN device goes away with sing-box: nothing to count or remove.
#ifdef Q_OS_WIN
        QVERIFY(NetAdapters().runner() == NetAdapters::Runner::PowerShell);
#else
        QVERIFY(NetAdapters().runner() == NetAdapters::Runner::Nothing);
#endif
        QVERIFY(m_stubDir.isValid());
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_stubDir.path()) + ":" + m_path);
    }

    void init()
    {
        QFile::remove(test::logFilePath());
    }

    void commandTextsAreExact()
    {
        QCOMPARE(NetAdapters::kCountCommand, kCount);
        QCOMPARE(NetAdapters::kDeleteCommand, kDelete);
    }

    void count_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("two and a line break") << QByteArray("printf '2\\n'") << 2 << QString();
        QTest::newRow("white space around") << QByteArray("printf '  7 \\r\\n'") << 7 << QString();
        QTest::newRow("zero") << QByteArray("echo 0") << 0 << QString();
        QTest::newRow("nothing printed") << QByteArray("printf 'cmdlet failed' >&2") << 0
                                         << kProcessError + QStringLiteral("cmdlet failed");
        QTest::newRow("not a number") << QByteArray("echo two") << 0 << kProcessError;
        QTest::newRow("two numbers") << QByteArray("printf '1\\n2\\n'") << 0 << kProcessError;
        QTest::newRow("exit code ignored when the output parses") << QByteArray("echo 4; exit 3") << 4 << QString();
    }

    void count()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        QFETCH(QString, logLine);
        stub(body);
        QCOMPARE(await(m_adapters.getQuantityUnknowns()), count);
        QCOMPARE(stubArgument(), kCount);
        QCOMPARE(stubArgc(), 1);
        if (logLine.isEmpty()) {
            QCOMPARE(fileLogLines(), QStringList());
        } else {
            const QStringList lines = fileLogLines();
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].contains(QStringLiteral("Message: ") + logLine), qPrintable(lines[0]));
        }
    }

    void missingPowerShellCountsZero()
    {
        qputenv("PATH", m_path); // no stub
        const int count = await(m_adapters.getQuantityUnknowns());
        qputenv("PATH", QFile::encodeName(m_stubDir.path()) + ":" + m_path);
        QCOMPARE(count, 0);
        const QStringList lines = fileLogLines();
        QCOMPARE(lines.size(), 1); // one line, the shell's complaint included
        QVERIFY(lines[0].contains(kProcessError));
        QVERIFY(lines[0].contains(QLatin1String("PowerShell.exe")));
    }

    void slowCountGivesZeroAndEndsThePowerShell()
    {
        // The shell would sleep for 30 s: the count ends by its limit.
        stub("exec sleep 30");
        QElapsedTimer clock;
        clock.start();
        const NetAdapters shortLimit(NetAdapters::Runner::PowerShell, std::chrono::milliseconds(300));
        QCOMPARE(await(shortLimit.getQuantityUnknowns()), 0);
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY(logged(kTooLong));
        QFile pidFile(m_stubDir.filePath(QStringLiteral("pid")));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
        QVERIFY(pid > 0);
        QVERIFY(::kill(pid, 0) != 0); // killed and reaped
    }

    void slowCountAtTheRealLimit()
    {
        stub("exec sleep 30");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(await(m_adapters.getQuantityUnknowns()), 0);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 4900, qPrintable(QString::number(elapsed)));
        QVERIFY(logged(kTooLong));
        QCOMPARE(NetAdapters::kCountLimit, std::chrono::milliseconds(5000));
    }

    void deleteUnknownsRunsTheRemovalAndIgnoresItsOutput()
    {
        stub("echo 'pnputil: no such device'; echo oops >&2; exit 1");
        await(m_adapters.deleteUnknowns());
        QCOMPARE(stubArgument(), kDelete);
        QCOMPARE(stubArgc(), 1);
        QCOMPARE(fileLogLines(), QStringList());
    }

    void deleteUnknownsWaitsWithoutLimit()
    {
        stub("sleep 6; echo done > \"$(dirname \"$0\")/finished\"");
        QFile::remove(m_stubDir.filePath(QStringLiteral("finished")));
        await(m_adapters.deleteUnknowns());
        QVERIFY(QFile::exists(m_stubDir.filePath(QStringLiteral("finished"))));
    }

    void startedRemovalRunsInTheBackground()
    {
        stub("sleep 1; echo done > \"$(dirname \"$0\")/finished\"");
        QFile::remove(m_stubDir.filePath(QStringLiteral("finished")));
        m_adapters.startDeleteUnknowns(); // returns before PowerShell ends
        QVERIFY(!QFile::exists(m_stubDir.filePath(QStringLiteral("finished"))));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_stubDir.filePath(QStringLiteral("finished"))), 20000);
        QCOMPARE(stubArgument(), kDelete);
    }

    void linuxRunnerDoesNothing()
    {
        stub("echo 5");
        const NetAdapters nothing(NetAdapters::Runner::Nothing);
        QCOMPARE(await(nothing.getQuantityUnknowns()), 0);
        await(nothing.deleteUnknowns());
        QVERIFY(!stubRan());
        QCOMPARE(fileLogLines(), QStringList());
    }
};

TOVRA_TEST_MAIN(TstNetAdapters)
#include "tst_net_adapters.moc"
