// tovravpn-cli xray-config and tun-config, run as real child processes in a
// temporary installation folder.

#include "test_support.h"

#include "core/settings.h"
#include "engine/get_config.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace tovra;

namespace {

const QString kProbe = QStringLiteral("http://probe.example.invalid/generate_204");
const QString kLink = QStringLiteral("vless://0a0a0a0a-1111-4222-8333-444444444444@a.example:443?security=reality&sni=s&pbk=P&"
                                     "sid=1&fp=chrome&type=tcp&muxConcurrency=4#Russia 1");
const QString kLink2 =
    QStringLiteral("vless://0b0b0b0b-1111-4222-8333-444444444444@b.example:8443?security=tls&sni=b.example&type=ws#Finland 2");

} // namespace

class TstCliConfig : public QObject {
    Q_OBJECT

    QTemporaryDir m_install;

    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run cli(const QStringList &args)
    {
        QProcess p;
        p.setWorkingDirectory(m_install.path());
        p.start(test::runDir() + QStringLiteral("/tovravpn-cli"), args);
        Run r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    void writeSettings(const QString &probeUrl)
    {
        QFile f(m_install.filePath(QStringLiteral("settings.json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral(R"({"probeUrl": "%1"})").arg(probeUrl).toUtf8());
    }

private slots:
    void initTestCase() { QVERIFY(m_install.isValid()); }

    void init() { writeSettings(kProbe); }

    void xrayConfigForStoredKeyAndKeyFile()
    {
        const Run added = cli({QStringLiteral("keys"), QStringLiteral("add"), kLink + QLatin1Char('\n') + kLink2});
        QCOMPARE(added.exitCode, 0);
        const VpnKeyPtr key = VpnKeyNew::fromJson(OrderedJson::parse(added.out.toStdString()));
        QVERIFY(key);
        QCOMPARE(int(key->vlessStatics.size()), 2);

        for (const bool proxy : {true, false}) {
            QStringList args{QStringLiteral("xray-config"),    key->id,
                             QStringLiteral("--inbound-port"), QStringLiteral("13100"),
                             QStringLiteral("--api-port"),     QStringLiteral("13200")};
            if (proxy)
                args << QStringLiteral("--proxy");
            const Run r = cli(args);
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(QString::fromUtf8(r.out),
                     GetConfig::xrayVless(*key, 13100, 13200, proxy, kProbe).value() + QLatin1Char('\n'));
        }

        // The same key from a file holding its stored form; options in any order.
        const QString file = m_install.filePath(QStringLiteral("key.json"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(added.out);
        f.close();
        const Run fromFile = cli({QStringLiteral("xray-config"), QStringLiteral("--api-port"), QStringLiteral("13201"),
                                  QStringLiteral("--proxy"), file, QStringLiteral("--inbound-port"), QStringLiteral("13101")});
        QCOMPARE(fromFile.exitCode, 0);
        QCOMPARE(QString::fromUtf8(fromFile.out),
                 GetConfig::xrayVless(*key, 13101, 13201, true, kProbe).value() + QLatin1Char('\n'));
    }

    void tunConfig()
    {
        const Run r = cli({QStringLiteral("tun-config"), QStringLiteral("--inbound-port"), QStringLiteral("13100"),
                           QStringLiteral("--controller-port"), QStringLiteral("13456")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QString::fromUtf8(r.out), GetConfig::singBoxTun(13100, 13456).value() + QLatin1Char('\n'));
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("no api port") << QStringList{"xray-config", "id", "--inbound-port", "13100"} << "usage:";
        QTest::newRow("port zero") << QStringList{"tun-config", "--inbound-port", "0", "--controller-port", "13456"} << "usage:";
        QTest::newRow("port too large") << QStringList{"tun-config", "--inbound-port", "13100", "--controller-port", "70000"}
                                        << "usage:";
        QTest::newRow("port not a number") << QStringList{"tun-config", "--inbound-port", "x", "--controller-port", "1"}
                                           << "usage:";
        QTest::newRow("extra argument") << QStringList{"tun-config", "--inbound-port", "1", "--controller-port", "2", "more"}
                                        << "usage:";
        QTest::newRow("two keys") << QStringList{"xray-config", "a", "b", "--inbound-port", "1", "--api-port", "2"} << "usage:";
        QTest::newRow("unknown key") << QStringList{"xray-config", "nope", "--inbound-port", "1", "--api-port", "2"}
                                     << "no key with id nope";
    }

    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const Run r = cli(args);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(QString::fromUtf8(r.err).startsWith(error), r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
    }

    void badKeyFileAndMissingProbeUrl()
    {
        const QString file = m_install.filePath(QStringLiteral("broken.json"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"title": "no id"})");
        f.close();
        Run r = cli({QStringLiteral("xray-config"), file, QStringLiteral("--inbound-port"), QStringLiteral("1"),
                     QStringLiteral("--api-port"), QStringLiteral("2")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains("not a stored key"));

        writeSettings(QString());
        const QString keyFile = m_install.filePath(QStringLiteral("empty.json"));
        QFile k(keyFile);
        QVERIFY(k.open(QIODevice::WriteOnly));
        k.write(R"({"id":"k","title":"t","subscriptionLink":null,"vlessStatics":[]})");
        k.close();
        r = cli({QStringLiteral("xray-config"), keyFile, QStringLiteral("--inbound-port"), QStringLiteral("1"),
                 QStringLiteral("--api-port"), QStringLiteral("2")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("probeUrl"), r.err.constData());
    }
};

TOVRA_TEST_MAIN(TstCliConfig)
#include "tst_cli_config.moc"
