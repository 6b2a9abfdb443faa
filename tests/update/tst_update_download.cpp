// The update download against real servers: the fake service's update and
// reserve hosts over HTTPS, OpenSSH's sshd over SFTP, and the stand-in
// installer run as a real process from "update.exe".

#include "debug_capture.h"
#include "test_support.h"
#include "update_test_support.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace tovra;
using namespace tovra::test;
using fake::Reply;

class UpdateDownloadTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_signingDir;
    installer::CodeSigning m_signing;
    QByteArray m_program;
    std::unique_ptr<fake::FakeService> m_service;
    std::unique_ptr<fake::SftpHost> m_sftp;
    std::unique_ptr<DebugCapture> m_debug;
    Settings m_settings;
    qsizetype m_logStart = 0;

    QString mainUrl(const QString &tail = kInstallerName) const { return m_service->updateBaseUrl() + tail; }
    static QString filesPath(const QString &tail = kInstallerName) { return QStringLiteral("/files/") + tail; }

    QByteArray installer(const installer::Behaviour &behaviour = {}, const QString &signer = QStringLiteral("good")) const
    {
        return m_signing.sign(installer::withBehaviour(m_program, behaviour), signer);
    }

    static Reply file(const QByteArray &body, int chunkSize = 0, int chunkDelayMs = 0, bool withLength = true)
    {
        Reply r;
        r.body = body;
        r.chunkSize = chunkSize;
        r.chunkDelayMs = chunkDelayMs;
        r.omitContentLength = !withLength;
        return r;
    }

    void serveMain(const Reply &reply) { m_service->script(QStringLiteral("update"), "GET", filesPath(), reply); }
    void serveReserve(const Reply &reply) { m_service->script(QStringLiteral("reserve"), "GET", filesPath(), reply); }

    // The SFTP host, serving `data` as the installer.
    bool startSftp(const QByteArray &data, fake::SftpHost::Options options = {})
    {
        m_sftp = std::make_unique<fake::SftpHost>();
        QString error;
        if (!m_sftp->start(sftpBaseFolder(), options, &error)) {
            qWarning("SFTP host: %s", qPrintable(error));
            return false;
        }
        m_sftp->applyTo(m_settings);
        return data.isNull() || m_sftp->putFile(kInstallerName, data);
    }

    QStringList newLogLines() const
    {
        QStringList lines;
        for (const QString &line : logFileText().mid(m_logStart).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            lines << line.section(QStringLiteral(" Message: "), 1);
        return lines;
    }

    static QByteArray updateFile()
    {
        QFile f(UpdateDownload::updateFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The download's options with the settings of the test.
    UpdateDownload::Options options() const
    {
        UpdateDownload::Options o;
        o.settings = m_settings;
        return o;
    }

    // Runs the whole chain for `url`; the download is returned ended.
    std::unique_ptr<UpdateDownload> run(const QString &url, DialogProbe &probe, int limitMs = 60000,
                                        UpdateDownload::Options options = {})
    {
        options.settings = m_settings;
        auto download = std::make_unique<UpdateDownload>(url, probe.hooks(), options);
        download->start();
        (void)QTest::qWaitFor([&] { return !download->isRunning(); }, limitMs);
        return download;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_signingDir.isValid());
        QString error;
        QVERIFY2(m_signing.create(m_signingDir.path(), &error), qPrintable(error));
        QVERIFY(m_signing.addSigner(QStringLiteral("good"), kPublisher));
        QVERIFY(m_signing.addSigner(QStringLiteral("other"), QStringLiteral("Another Publisher")));
        QVERIFY(m_signing.addSigner(QStringLiteral("untrusted"), kPublisher, installer::CodeSigning::Issuer::Untrusted));
        m_program = standinProgram();
        QVERIFY(!m_program.isEmpty());
    }

    void init()
    {
        enterFreshInstallationDir();
        m_service = std::make_unique<fake::FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        m_settings = m_service->settings();
        // The reserve host by another name than the main one, to see it hidden.
        m_settings.reserveUpdateBaseUrl =
            QStringLiteral("https://localhost:%1/files/").arg(m_service->port(QStringLiteral("reserve")));
        m_settings.installerPublisher = kPublisher;
        m_settings.extraCaFiles << m_signing.caFile();
        m_settings.updateHost.clear(); // no SFTP host unless a test starts one
        trustExtraCaFiles(m_settings.extraCaFiles);
        m_logStart = logFileText().size();
        m_debug = std::make_unique<DebugCapture>();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_sftp)
            qWarning("sshd log:\n%s", qPrintable(m_sftp->log()));
        m_debug.reset();
        m_sftp.reset();
        m_service.reset();
    }

    void fileNameTail_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("tail");
        QTest::newRow("plain") << "https://h/files/WINDOWS_TovraVPN_1.5.0.exe"
                               << "WINDOWS_TovraVPN_1.5.0.exe";
        QTest::newRow("twice: from the first") << "https://h/WINDOWS_TovraVPN/x/WINDOWS_TovraVPN_2.exe"
                                               << "WINDOWS_TovraVPN/x/WINDOWS_TovraVPN_2.exe";
        QTest::newRow("absent") << "https://h/files/setup.exe" << QString();
        QTest::newRow("other case is absent") << "https://h/windows_tovravpn.exe" << QString();
    }
    void fileNameTail()
    {
        QFETCH(QString, url);
        QFETCH(QString, tail);
        QCOMPARE(UpdateDownload::fileNameTail(url), tail);
    }

    // 404 from the given URL: one log line for the main source, then the
    // reserve host with the tail; the installer runs with the dialog open.
    void mainNotFoundThenReserve()
    {
        serveMain(Reply::json(404, "not here"));
        const QByteArray body = installer();
        serveReserve(file(body));
        DialogProbe probe;
        const auto download = run(mainUrl(), probe);
        QVERIFY(!download->isRunning());

        const QStringList lines = newLogLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Download update from main domain error: ")), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(QStringLiteral("Not Found")), qPrintable(lines[0]));
        const auto reserve = m_service->requests(QStringLiteral("reserve"));
        QCOMPARE(reserve.size(), 1);
        QCOMPARE(reserve[0].path, filesPath());
        QCOMPARE(reserve[0].header("Accept-Encoding"), QByteArray("identity"));
        QCOMPARE(installerRuns(), QStringList{QStringLiteral("/s")});
        QCOMPARE(updateFile(), body);
        QVERIFY(probe.shown); // the HTTPS paths leave the dialog open
        QCOMPARE(probe.errors, QStringList());
        QCOMPARE(download->downloadPercent(), 100);
        QVERIFY(m_service->unexpected().isEmpty());
    }

    // A source that fails or goes quiet ends its stage by itself, however
    // large the failed answer's body: one log line, then the reserve host's
    // installer runs.
    void failedOrQuietSourceEndsItsStage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qsizetype>("bodySize");
        // "answer", "stall" (headers and half the body), "late" (no headers),
        // "silent" (the connection is accepted, nothing else happens)
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("logged");
        QTest::newRow("404, 400,000-byte body") << 404 << qsizetype(400000) << "answer" << "HTTP status 404 Not Found";
        QTest::newRow("400, 64 MB body") << 400 << qsizetype(64 * 1024 * 1024) << "answer" << "HTTP status 400 Bad Request";
        QTest::newRow("500, empty body") << 500 << qsizetype(0) << "answer" << "HTTP status 500 Internal Server Error";
        QTest::newRow("silent inside the body") << 200 << qsizetype(600000) << "stall" << "nothing arrived for 1000 ms";
        QTest::newRow("no answer at all") << 200 << qsizetype(1000) << "late" << "nothing arrived for 1000 ms";
        QTest::newRow("no TLS handshake") << 200 << qsizetype(1000) << "silent" << "nothing arrived for 1000 ms";
    }
    void failedOrQuietSourceEndsItsStage()
    {
        QFETCH(int, status);
        QFETCH(qsizetype, bodySize);
        QFETCH(QString, mode);
        QFETCH(QString, logged);
        Reply failing = mode == QLatin1String("stall") ? Reply::stall(status, QByteArray(bodySize, 'x'))
                                                       : Reply::json(status, QByteArray(bodySize, 'x'));
        if (mode == QLatin1String("late"))
            failing.delayMs = 600000;
        serveMain(failing);
        m_service->setSilent(QStringLiteral("update"), mode == QLatin1String("silent"));
        const QByteArray body = installer();
        serveReserve(file(body));
        UpdateDownload::Options options;
        options.inactivityLimit = std::chrono::milliseconds(1000);
        DialogProbe probe;
        const auto download = run(mainUrl(), probe, 60000, options);
        QVERIFY(!download->isRunning());

        if (status != 200)
            logged += QStringLiteral(" from ") + mainUrl();
        QCOMPARE(newLogLines(), QStringList{QStringLiteral("Download update from main domain error: %1.").arg(logged)});
        QCOMPARE(m_service->requests(QStringLiteral("reserve")).size(), 1);
        QCOMPARE(updateFile(), body);
        QCOMPARE(installerRuns(), QStringList{QStringLiteral("/s")});
        QCOMPARE(probe.errors, QStringList());
    }

    // Both HTTPS sources fail, SFTP succeeds: the dialog closes, then the
    // installer runs. The reserve host's name is never logged.
    void httpsFailSftpSucceeds()
    {
        const QString skip = fake::SftpHost::unavailableReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        serveMain(Reply::json(500, "broken"));
        serveReserve(Reply::json(404, "gone"));
        const QByteArray body = installer();
        QVERIFY(startSftp(body));
        DialogProbe probe;
        QList<int> percents;
        auto download = std::make_unique<UpdateDownload>(mainUrl(), probe.hooks(), options());
        connect(download.get(), &UpdateDownload::progressChanged, this, [&] { percents << download->downloadPercent(); });
        download->start();
        QTRY_VERIFY_WITH_TIMEOUT(!download->isRunning(), 60000);

        QCOMPARE(probe.closes, 1);
        QCOMPARE(probe.errors, QStringList());
        QCOMPARE(installerRuns(), QStringList{QStringLiteral("/s")});
        QCOMPARE(updateFile(), body);
        QCOMPARE(download->totalBytes(), body.size());
        QCOMPARE(percents.last(), 100);
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));

        const QStringList lines = newLogLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Download update from main domain error: ")), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("Download update from reserve domain error: ")), qPrintable(lines[1]));
        QVERIFY2(lines[1].contains(QStringLiteral("https://reserve:")), qPrintable(lines[1]));
        QVERIFY(!logFileText().contains(QStringLiteral("localhost")));
        QVERIFY(m_sftp->log().contains(QStringLiteral("Accepted publickey")));
    }

    // What the installer does decides what the user sees (HTTPS path).
    void installerOutcome_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("errorOutput");
        QTest::addColumn<int>("crashSignal");
        QTest::addColumn<QString>("error"); // empty: none, the dialog stays
        QTest::newRow("exit code 2") << 2 << QByteArray() << 0 << QStringLiteral("Error: run update failed. Exit code: 2");
        QTest::newRow("error output") << 0 << QByteArray("disk full\n") << 0 << QStringLiteral("Error: run update failed");
        QTest::newRow("both") << 5 << QByteArray("x") << 0 << QStringLiteral("Error: run update failed. Exit code: 5");
        QTest::newRow("silent success") << 0 << QByteArray() << 0 << QString();
        // A crash ends with a code like any other (here the signal's number).
        QTest::newRow("crash") << 0 << QByteArray("x") << int(SIGSEGV)
                               << QStringLiteral("Error: run update failed. Exit code: %1").arg(SIGSEGV);
    }
    void installerOutcome()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, errorOutput);
        QFETCH(int, crashSignal);
        QFETCH(QString, error);
        installer::Behaviour behaviour;
        behaviour.exitCode = exitCode;
        behaviour.errorOutput = errorOutput;
        behaviour.crashSignal = crashSignal;
        serveMain(file(installer(behaviour)));
        DialogProbe probe;
        run(mainUrl(), probe);
        QCOMPARE(installerRuns(), QStringList{QStringLiteral("/s")});
        QCOMPARE(probe.errors, error.isEmpty() ? QStringList() : QStringList{error});
        QCOMPARE(probe.shown, error.isEmpty());
        QCOMPARE(m_service->requests(QStringLiteral("reserve")).size(), 0);
    }

    // How an installer's end reads, crashes included: on Windows a crash
    // status is the exit code itself (0x80000000 and above), shown unsigned.
    void installerFailureText_data()
    {
        QTest::addColumn<QProcess::ExitStatus>("status");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("wroteErrors");
        QTest::addColumn<QString>("error");
        QTest::newRow("access violation") << QProcess::CrashExit << int(0xC0000005u) << false
                                          << QStringLiteral("Error: run update failed. Exit code: 3221225477");
        QTest::newRow("lowest crash status") << QProcess::CrashExit << int(0x80000000u) << true
                                             << QStringLiteral("Error: run update failed. Exit code: 2147483648");
        QTest::newRow("exit code 1") << QProcess::NormalExit << 1 << false
                                     << QStringLiteral("Error: run update failed. Exit code: 1");
        QTest::newRow("error output only") << QProcess::NormalExit << 0 << true << QStringLiteral("Error: run update failed");
        QTest::newRow("clean") << QProcess::NormalExit << 0 << false << QString();
    }
    void installerFailureText()
    {
        QFETCH(QProcess::ExitStatus, status);
        QFETCH(int, exitCode);
        QFETCH(bool, wroteErrors);
        QFETCH(QString, error);
        QCOMPARE(UpdateDownload::installerFailure(status, exitCode, wroteErrors), error);
    }

    // Without an announced length the percentage stays 0 to the end; with
    // one it climbs to 100.
    void progress_data()
    {
        QTest::addColumn<bool>("withLength");
        QTest::newRow("no length") << false;
        QTest::newRow("length") << true;
    }
    void progress()
    {
        QFETCH(bool, withLength);
        const QByteArray body = installer();
        serveMain(file(body, 16 * 1024, 10, withLength)); // many pieces, even when a loaded machine joins some
        DialogProbe probe;
        auto download = std::make_unique<UpdateDownload>(mainUrl(), probe.hooks(), options());
        QList<int> percents;
        QList<qint64> received;
        connect(download.get(), &UpdateDownload::progressChanged, this, [&] {
            percents << download->downloadPercent();
            received << download->receivedBytes();
        });
        download->start();
        QTRY_VERIFY_WITH_TIMEOUT(!download->isRunning(), 60000);
        QVERIFY(received.size() > 3);
        QCOMPARE(received.last(), body.size());
        QVERIFY(std::is_sorted(received.begin(), received.end()));
        if (withLength) {
            QCOMPARE(download->totalBytes(), body.size());
            QCOMPARE(percents.last(), 100);
            QVERIFY(std::is_sorted(percents.begin(), percents.end()));
            QVERIFY(percents.count(100) < percents.size());
        } else {
            QCOMPARE(download->totalBytes(), -1);
            QCOMPARE(percents, QList<int>(percents.size(), 0));
        }
        QCOMPARE(installerRuns().size(), 1);
    }

    // Cancel during the HTTPS download: the dialog closes without an error
    // and no later stage starts.
    void cancelDuringHttps()
    {
        const QString skip = fake::SftpHost::unavailableReason();
        serveMain(file(installer(), 16 * 1024, 50));
        serveReserve(file(installer()));
        if (skip.isEmpty())
            QVERIFY(startSftp(installer()));
        DialogProbe probe;
        auto download = std::make_unique<UpdateDownload>(mainUrl(), probe.hooks(), options());
        download->start();
        QTRY_VERIFY_WITH_TIMEOUT(download->receivedBytes() > 0, 20000);
        download->cancel();
        QCOMPARE(probe.closes, 1);
        QCOMPARE(probe.errors, QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(!download->isRunning(), 10000);
        QTest::qWait(300);
        QCOMPARE(m_service->requests(QStringLiteral("reserve")).size(), 0);
        if (m_sftp)
            QVERIFY(!m_sftp->log().contains(QStringLiteral("Connection from")));
        QCOMPARE(installerRuns(), QStringList());
        QCOMPARE(probe.errors, QStringList());
    }

    // A URL without the marker has no tail: nothing after the first stage.
    void noTailNoFallback()
    {
        const QString url = m_service->updateBaseUrl() + QStringLiteral("setup.exe");
        m_service->script(QStringLiteral("update"), "GET", QStringLiteral("/files/setup.exe"), Reply::json(404, ""));
        DialogProbe probe;
        run(url, probe);
        QCOMPARE(newLogLines().size(), 1);
        QCOMPARE(m_service->requests(QStringLiteral("reserve")).size(), 0);
        QVERIFY(probe.shown); // stays until the user closes it
        QCOMPARE(probe.errors, QStringList());
    }

    // The tail starts at the first "WINDOWS_TovraVPN" and the reserve URL is
    // the reserve base followed by it.
    void reserveUrlFromFirstMarker()
    {
        const QString tail = QStringLiteral("WINDOWS_TovraVPN/1.5/WINDOWS_TovraVPN_setup.exe");
        const QString url = m_service->updateBaseUrl() + QStringLiteral("x/") + tail;
        m_service->script(QStringLiteral("update"), "GET", QStringLiteral("/files/x/") + tail, Reply::json(404, ""));
        m_service->script(QStringLiteral("reserve"), "GET", QStringLiteral("/files/") + tail, file(installer()));
        DialogProbe probe;
        run(url, probe);
        QCOMPARE(m_service->requests(QStringLiteral("reserve")).size(), 1);
        QCOMPARE(installerRuns(), QStringList{QStringLiteral("/s")});
        QVERIFY(m_service->unexpected().isEmpty());
    }

    // A tail that climbs out of the update hosts' folders is refused by both
    // fallback stages.
    void tailClimbingOutIsRefused()
    {
        m_service->setRefusing(QStringLiteral("update"), true);
        m_settings.updateHost = QStringLiteral("127.0.0.1");
        DialogProbe probe;
        run(m_service->updateBaseUrl() + QStringLiteral("WINDOWS_TovraVPN/../../etc/passwd"), probe);
        QCOMPARE(m_service->requests(QStringLiteral("reserve")).size(), 0);
        const QStringList lines = newLogLines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], QStringLiteral("Download update from reserve domain error: the file name is not acceptable."));
        QCOMPARE(probe.errors, QStringList{QStringLiteral("Download update file error: the file name is not acceptable")});
    }

    // The host presents another key than the pinned one: the stage fails
    // before any authentication.
    void wrongHostKey()
    {
        const QString skip = fake::SftpHost::unavailableReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        serveMain(Reply::json(404, ""));
        serveReserve(Reply::json(404, ""));
        QVERIFY(startSftp(installer()));
        m_settings.updateHostKey = m_sftp->otherHostKey();
        DialogProbe probe;
        run(mainUrl(), probe);
        QCOMPARE(probe.closes, 1);
        QCOMPARE(probe.errors.size(), 1);
        QVERIFY2(probe.errors[0].startsWith(QStringLiteral("Download update file error: ")), qPrintable(probe.errors[0]));
        QVERIFY2(probe.errors[0].contains(QStringLiteral("host key")), qPrintable(probe.errors[0]));
        QCOMPARE(DebugCapture::startingWith(QStringLiteral("SFTP ERROR: ")).size(), 1);
        QVERIFY(!m_sftp->log().contains(QStringLiteral("publickey")));
        QCOMPARE(installerRuns(), QStringList());
    }

    // SFTP failures close the dialog with their texts.
    void sftpFailures_data()
    {
        QTest::addColumn<bool>("offerSftp");
        QTest::addColumn<QString>("remoteName"); // where the host keeps the file
        QTest::addColumn<QString>("error");
        QTest::newRow("no SFTP session") << false << kInstallerName << QStringLiteral("Error: sftp client was not created");
        QTest::newRow("no such file") << true << QStringLiteral("elsewhere.exe")
                                      << QStringLiteral("Download update file error: ");
    }
    void sftpFailures()
    {
        QFETCH(bool, offerSftp);
        QFETCH(QString, remoteName);
        QFETCH(QString, error);
        const QString skip = fake::SftpHost::unavailableReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        serveMain(Reply::json(404, ""));
        serveReserve(Reply::json(404, ""));
        fake::SftpHost::Options options;
        options.offerSftp = offerSftp;
        QVERIFY(startSftp(QByteArray(), options));
        QVERIFY(m_sftp->putFile(remoteName, installer()));
        DialogProbe probe;
        run(mainUrl(), probe);
        QCOMPARE(probe.closes, 1);
        QCOMPARE(probe.errors.size(), 1);
        QVERIFY2(probe.errors[0].startsWith(error), qPrintable(probe.errors[0]));
        QCOMPARE(installerRuns(), QStringList());
    }

    // A body past the size cap, never-ending or announced, fails the main
    // source while it streams; the reserve host's installer is then run.
    void oversizedBodyTriesTheNextSource_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("never-ending body") << true;
        QTest::newRow("announced length past the cap") << false;
    }
    void oversizedBodyTriesTheNextSource()
    {
        QFETCH(bool, endless);
        const QByteArray body = installer();
        UpdateDownload::Options options;
        options.maxInstallerBytes = qMax<qint64>(1024 * 1024, 2 * body.size());
        if (endless) {
            serveMain(Reply::endless(200, "MZ"));
        } else {
            Reply huge = file("MZ", 0, 0, false);
            huge.headers << qMakePair(QByteArray("Content-Length"), QByteArray("1073741824"));
            serveMain(huge);
        }
        serveReserve(file(body));
        DialogProbe probe;
        const auto download = run(mainUrl(), probe, 60000, options);
        QVERIFY(!download->isRunning());

        QCOMPARE(newLogLines(), QStringList{QStringLiteral("Download update from main domain error: the file is larger "
                                                           "than %1 bytes.")
                                                .arg(options.maxInstallerBytes)});
        // Stopped at the cap, give or take what the sockets held.
        QVERIFY2(m_service->endlessBytesSent() < options.maxInstallerBytes + 16 * 1024 * 1024,
                 qPrintable(QString::number(m_service->endlessBytesSent())));
        QCOMPARE(m_service->requests(QStringLiteral("reserve")).size(), 1);
        QCOMPARE(updateFile(), body);
        QCOMPARE(installerRuns(), QStringList{QStringLiteral("/s")});
        QCOMPARE(probe.errors, QStringList());
    }

    // A file past the cap on the SFTP host, the last source: the dialog
    // closes with the error and nothing runs.
    void sftpFileOverTheCap()
    {
        const QString skip = fake::SftpHost::unavailableReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        serveMain(Reply::json(404, ""));
        serveReserve(Reply::json(404, ""));
        UpdateDownload::Options options;
        options.maxInstallerBytes = 256 * 1024;
        QVERIFY(startSftp(installer() + QByteArray(options.maxInstallerBytes, 'a')));
        DialogProbe probe;
        run(mainUrl(), probe, 60000, options);
        QCOMPARE(probe.closes, 1);
        QCOMPARE(probe.errors, QStringList{QStringLiteral("Download update file error: the file is larger than 262144 bytes")});
        QVERIFY(updateFile().size() <= options.maxInstallerBytes);
        QCOMPARE(installerRuns(), QStringList());
    }

    // A refused connection is an SFTP failure like the others.
    void sftpHostDown()
    {
        serveMain(Reply::json(404, ""));
        serveReserve(Reply::json(404, ""));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        m_settings.updateHost = QStringLiteral("127.0.0.1");
        m_settings.updatePort = closed.serverPort();
        m_settings.updateUser = QStringLiteral("updater1");
        closed.close();
        m_settings.updateHostKey =
            QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOZ9pJ5tHcGqE2Wv7S9lq6Zr1v2Jm1r8nY4GZ3k3l8mX");
        DialogProbe probe;
        run(mainUrl(), probe);
        QCOMPARE(probe.errors.size(), 1);
        QVERIFY2(probe.errors[0].startsWith(QStringLiteral("Download update file error: ")), qPrintable(probe.errors[0]));
        QVERIFY2(probe.errors[0].contains(QStringLiteral("refused")), qPrintable(probe.errors[0]));
    }

    // A file that fails the signature check is never run; the dialog closes
    // with an error.
    void signatureFailures_data()
    {
        QTest::addColumn<QString>("signer"); // empty: unsigned
        QTest::addColumn<bool>("changeByte");
        QTest::newRow("unsigned") << QString() << false;
        QTest::newRow("a changed byte") << QStringLiteral("good") << true;
        QTest::newRow("an untrusted signer") << QStringLiteral("untrusted") << false;
        QTest::newRow("another publisher") << QStringLiteral("other") << false;
    }
    void signatureFailures()
    {
        QFETCH(QString, signer);
        QFETCH(bool, changeByte);
        QByteArray body = signer.isEmpty() ? installer::withBehaviour(m_program, {}) : installer({}, signer);
        if (changeByte)
            body[100] = char(body[100] ^ 0x20);
        serveMain(file(body));
        DialogProbe probe;
        run(mainUrl(), probe);
        QCOMPARE(probe.closes, 1);
        QCOMPARE(probe.errors.size(), 1);
        QVERIFY2(probe.errors[0].startsWith(QStringLiteral("Error: the update file failed the signature check: ")),
                 qPrintable(probe.errors[0]));
        QCOMPARE(installerRuns(), QStringList());
        QVERIFY(!(QFile(UpdateDownload::updateFilePath()).permissions() & QFileDevice::ExeOwner));
    }

    // Closing the dialog without Cancel: the download goes on to its end,
    // the installer is not run and nothing is reported.
    void closeWithoutCancel_data()
    {
        QTest::addColumn<bool>("sftp");
        QTest::newRow("https") << false;
        QTest::newRow("sftp") << true;
    }
    void closeWithoutCancel()
    {
        QFETCH(bool, sftp);
        const QByteArray body = installer();
        if (sftp) {
            const QString skip = fake::SftpHost::unavailableReason();
            if (!skip.isEmpty())
                QSKIP(qPrintable(skip));
            serveMain(Reply::json(404, ""));
            serveReserve(Reply::json(404, ""));
            QVERIFY(startSftp(body));
        } else {
            serveMain(file(body, 32 * 1024, 20));
        }
        DialogProbe probe;
        auto download = std::make_unique<UpdateDownload>(mainUrl(), probe.hooks(), options());
        download->start();
        if (sftp)
            QTRY_VERIFY_WITH_TIMEOUT(!m_service->requests(QStringLiteral("reserve")).isEmpty(), 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(download->receivedBytes() > 0, 20000);
        probe.shown = false; // the header's close button or the veil
        QTRY_VERIFY_WITH_TIMEOUT(!download->isRunning(), 60000);
        QCOMPARE(updateFile(), body);
        QCOMPARE(installerRuns(), QStringList());
        QCOMPARE(probe.errors, QStringList());
        QCOMPARE(probe.closes, 0);
    }

    // After the SFTP path has closed the dialog, a failing installer is
    // still reported, over the window that is left.
    void sftpInstallerFailureReported()
    {
        const QString skip = fake::SftpHost::unavailableReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        serveMain(Reply::json(404, ""));
        serveReserve(Reply::json(404, ""));
        installer::Behaviour behaviour;
        behaviour.exitCode = 3;
        QVERIFY(startSftp(installer(behaviour)));
        DialogProbe probe;
        run(mainUrl(), probe);
        QCOMPARE(probe.closes, 1);
        QCOMPARE(installerRuns(), QStringList{QStringLiteral("/s")});
        QCOMPARE(probe.errorsWhileHidden, QStringList{QStringLiteral("Error: run update failed. Exit code: 3")});
    }

    // Cancel during the SFTP stream breaks it off: no error, no installer.
    void cancelDuringSftp()
    {
        const QString skip = fake::SftpHost::unavailableReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        serveMain(Reply::json(404, ""));
        serveReserve(Reply::json(404, ""));
        QVERIFY(startSftp(installer::withBehaviour(m_program, {}) + QByteArray(64 * 1024 * 1024, 'z')));
        DialogProbe probe;
        auto download = std::make_unique<UpdateDownload>(mainUrl(), probe.hooks(), options());
        download->start();
        QTRY_VERIFY_WITH_TIMEOUT(download->receivedBytes() > 0, 30000);
        download->cancel();
        QCOMPARE(probe.closes, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!download->isRunning(), 20000);
        QVERIFY(QFileInfo(UpdateDownload::updateFilePath()).size() < 64 * 1024 * 1024);
        QCOMPARE(probe.errors, QStringList());
        QCOMPARE(installerRuns(), QStringList());
        QCOMPARE(DebugCapture::startingWith(QStringLiteral("onError: ")).size(), 1);
    }
};

TOVRA_TEST_MAIN(UpdateDownloadTest)
#include "tst_update_download.moc"
