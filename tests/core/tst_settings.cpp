#include "backend/app_config.h"
#include "backend/http_request.h"
#include "core/log.h"
#include "core/settings.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace tovra;

class TstSettings : public QObject {
    Q_OBJECT

private slots:
    void exampleFileReadsEverySetting()
    {
        QString problem;
        const Settings s = Settings::fromFile(QStringLiteral(TOVRA_SOURCE_DIR "/settings.example.json"), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(s.apiBaseUrls.size(), 3);
        for (const QString &u : s.apiBaseUrls)
            QVERIFY(u.startsWith(QStringLiteral("https://")) && u.endsWith(QStringLiteral("/api/")));
        QVERIFY(s.adminApiBaseUrl.endsWith(QStringLiteral("/api")));
        QCOMPARE(s.subscriptionMirrorHosts.size(), 10);
        QCOMPARE(s.defaultLinks.size(), 10);
        QCOMPARE(s.listAccessCode.size(), 24);
        QCOMPARE(s.transferAccessCode.size(), 128);
        QCOMPARE(s.adminSecret.size(), 40);
        QVERIFY(!s.updateHost.isEmpty() && !s.updatePrivateKey.isEmpty() && !s.updateHostKey.isEmpty());
        QVERIFY(s.probeUrl.endsWith(QStringLiteral("/generate_204")));
    }

    void badFileGivesEmptySettingsAndOneLogLine_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("mentions");
        QTest::newRow("missing") << QByteArray() << "cannot read";
        QTest::newRow("malformed") << QByteArray(R"({"adminSecret": "s3cr3tVALUE", )") << "malformed JSON";
        QTest::newRow("not an object") << QByteArray(R"(["s3cr3tVALUE"])") << "not an object";
    }
    void badFileGivesEmptySettingsAndOneLogLine()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, mentions);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QFile::remove(test::homeDir() + QStringLiteral("/Documents/tovravpn.log"));
        LogFile logFile;
        Log::Installed logInstalled(logFile);
        const Settings loaded = Settings::loadFrom(path);
        QVERIFY(loaded.apiBaseUrls.isEmpty());
        QVERIFY(loaded.adminSecret.isEmpty());
        QFile log(test::homeDir() + QStringLiteral("/Documents/tovravpn.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray all = log.readAll();
        QCOMPARE(all.count("\r\n"), 1);
        QVERIFY(all.contains(mentions.toUtf8()));
        QVERIFY(!all.contains("s3cr3tVALUE"));
    }

    // A service endpoint that is not https is a settings problem: one log
    // line naming the settings (not their values), and the endpoint is never
    // used; the other settings stay.
    void nonHttpsEndpointsAreNotUsed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"apiBaseUrls\": [\"https://a.example/api/\", \"http://b-plain.example/api/\", \"https://c.example/api/\"],"
                "\"adminApiBaseUrl\": \"http://admin-plain.example/api\", \"adminSecret\": \"s3cr3tVALUE\","
                "\"listAccessCode\": \"code\", \"reserveUpdateBaseUrl\": \"ftp://reserve-plain.example/files/\","
                "\"probeUrl\": \"http://probe.example/generate_204\"}");
        f.close();
        QFile::remove(test::homeDir() + QStringLiteral("/Documents/tovravpn.log"));
        LogFile logFile;
        Log::Installed logInstalled(logFile);
        const Settings s = Settings::loadFrom(path);

        QCOMPARE(s.apiBaseUrls, (QStringList{"https://a.example/api/", "", "https://c.example/api/"}));
        QVERIFY(s.adminApiBaseUrl.isEmpty());
        QVERIFY(s.reserveUpdateBaseUrl.isEmpty());
        QCOMPARE(s.adminSecret, QStringLiteral("s3cr3tVALUE"));
        QCOMPARE(s.listAccessCode, QStringLiteral("code"));
        // The connectivity probe is plain HTTP by design.
        QCOMPARE(s.probeUrl, QStringLiteral("http://probe.example/generate_204"));
        QCOMPARE(s.problems, (QStringList{"apiBaseUrls[1]", "adminApiBaseUrl", "reserveUpdateBaseUrl"}));

        QFile log(test::homeDir() + QStringLiteral("/Documents/tovravpn.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray all = log.readAll();
        QCOMPARE(all.count("\r\n"), 1);
        QVERIFY2(all.contains("apiBaseUrls[1], adminApiBaseUrl, reserveUpdateBaseUrl"), all.constData());
        QVERIFY(!all.contains("plain.example"));
        QVERIFY(!all.contains("s3cr3tVALUE"));
    }

    void httpsEndpoint_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("https");
        QTest::newRow("https") << "https://api.example/api/" << true;
        QTest::newRow("https with port") << "https://127.0.0.1:8443/api/" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://api.example/api/" << true;
        QTest::newRow("http") << "http://api.example/api/" << false;
        QTest::newRow("no scheme") << "api.example/api/" << false;
        QTest::newRow("no host") << "https:///api/" << false;
        QTest::newRow("other scheme") << "ftp://api.example/" << false;
        QTest::newRow("empty") << "" << false;
    }
    void httpsEndpoint()
    {
        QFETCH(QString, url);
        QFETCH(bool, https);
        QCOMPARE(isHttpsEndpoint(url), https);
    }

    void appConfigIsSetOnce()
    {
        AppConfig config;
        QVERIFY(!config.isAndroidTV().ok()); // read before init
        QVERIFY(config.init(false).ok());
        QCOMPARE(config.isAndroidTV().value(), false);
        QVERIFY(!config.init(true).ok()); // second init fails
        QCOMPARE(config.isAndroidTV().value(), false);
        Settings s;
        s.adminApiBaseUrl = QStringLiteral("https://admin.example.invalid/api");
        s.adminSecret = QStringLiteral("admin-secret");
        const AdminApi admin = AdminApi::from(s);
        QCOMPARE(admin.baseUrl, s.adminApiBaseUrl);
        QCOMPARE(admin.secret, s.adminSecret);
    }
};

TOVRA_TEST_MAIN(TstSettings)
#include "tst_settings.moc"
