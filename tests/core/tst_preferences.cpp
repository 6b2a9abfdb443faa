#include "core/preferences.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tovra;

class TstPreferences : public QObject {
    Q_OBJECT

    static void writeStore(const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(Preferences::filePath()).absolutePath());
        QFile f(Preferences::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    static QJsonObject storedObject()
    {
        QFile f(Preferences::filePath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private slots:
    void init()
    {
        Preferences::resetForTesting();
        QFile::remove(Preferences::filePath());
        QFile::remove(Preferences::filePath() + QStringLiteral(".damaged"));
    }

    void storeLivesInApplicationSupportFolder()
    {
        QVERIFY(Preferences::filePath().startsWith(test::homeDir()));
        QVERIFY(Preferences::filePath().endsWith(QStringLiteral("/shared_preferences.json")));
    }

    void typedReads_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored"); // "<absent>" for no value
        QTest::addColumn<QString>("reads");
        const QString absent = QStringLiteral("<absent>");
        QTest::newRow("mode proxy") << "Connecting-mode"
                                    << "proxy"
                                    << "proxy";
        QTest::newRow("mode PROXY") << "Connecting-mode"
                                    << "PROXY"
                                    << "vpn";
        QTest::newRow("mode vpn") << "Connecting-mode"
                                  << "vpn"
                                  << "vpn";
        QTest::newRow("mode absent") << "Connecting-mode" << absent << "vpn";
        QTest::newRow("sort byAlphabet") << "Vless-sorting-type"
                                         << "byAlphabet"
                                         << "byAlphabet";
        QTest::newRow("sort byalphabet") << "Vless-sorting-type"
                                         << "byalphabet"
                                         << "byPing";
        QTest::newRow("sort absent") << "Vless-sorting-type" << absent << "byPing";
        QTest::newRow("beta true") << "isReceiveBetaVersion"
                                   << "true"
                                   << "true";
        QTest::newRow("beta True") << "isReceiveBetaVersion"
                                   << "True"
                                   << "false";
        QTest::newRow("beta TRUE") << "isReceiveBetaVersion"
                                   << "TRUE"
                                   << "false";
        QTest::newRow("beta absent") << "isReceiveBetaVersion" << absent << "false";
        QTest::newRow("locale English") << "tovra-locale"
                                        << "English"
                                        << "English";
        QTest::newRow("locale absent") << "tovra-locale" << absent << absent;
    }
    void typedReads()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, reads);
        QJsonObject o;
        if (stored != QLatin1String("<absent>"))
            o.insert(key, stored);
        writeStore(QJsonDocument(o).toJson());
        QString got;
        if (key == QLatin1String("Connecting-mode"))
            got = connectModeName(Preferences::readConnectMode());
        else if (key == QLatin1String("Vless-sorting-type"))
            got = vlessSortTypeName(Preferences::readVlessSortType());
        else if (key == QLatin1String("isReceiveBetaVersion"))
            got = Preferences::readIsReceiveBetaVersion() ? QStringLiteral("true") : QStringLiteral("false");
        else
            got = Preferences::readLocale().value_or(QStringLiteral("<absent>"));
        QCOMPARE(got, reads);
    }

    void writesUseStoredForms()
    {
        QVERIFY(Preferences::writeConnectMode(ConnectMode::proxy).ok());
        QVERIFY(Preferences::writeVlessSortType(VlessSortType::byAlphabet).ok());
        QVERIFY(Preferences::writeIsReceiveBetaVersion(false).ok());
        QVERIFY(Preferences::writeLocale(QStringLiteral("Русский")).ok());
        QVERIFY(Preferences::writeSnis({QStringLiteral("a.example"), QStringLiteral("b \"q\"")}).ok());
        QVERIFY(Preferences::writeLastTag(QString()).ok());
        const QJsonObject o = storedObject();
        QCOMPARE(o.value("Connecting-mode").toString(), QStringLiteral("proxy"));
        QCOMPARE(o.value("Vless-sorting-type").toString(), QStringLiteral("byAlphabet"));
        QCOMPARE(o.value("isReceiveBetaVersion").toString(), QStringLiteral("false"));
        QCOMPARE(o.value("tovra-locale").toString(), QStringLiteral("Русский"));
        QCOMPARE(o.value("snis").toString(), QStringLiteral("[\"a.example\",\"b \\\"q\\\"\"]"));
        QVERIFY(o.contains("lastTag"));
        QCOMPARE(o.value("lastTag").toString(), QString());

        // A fresh process reads back what was written.
        Preferences::resetForTesting();
        QCOMPARE(Preferences::readConnectMode(), ConnectMode::proxy);
        QCOMPARE(Preferences::readSnis().value(), (QStringList{QStringLiteral("a.example"), QStringLiteral("b \"q\"")}));
    }

    void readSnis_data()
    {
        QTest::addColumn<QByteArray>("store");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("snis");
        // The stored text of "snis"; a null text means the key is absent.
        auto store = [](const char *snis) {
            QJsonObject o;
            if (snis)
                o.insert(QStringLiteral("snis"), QString::fromUtf8(snis));
            return QJsonDocument(o).toJson();
        };
        QTest::newRow("absent") << store(nullptr) << true << QStringList{};
        QTest::newRow("array") << store("[\"x\",\"y\"]") << true << QStringList{"x", "y"};
        QTest::newRow("not json") << store("x,y") << false << QStringList{};
        QTest::newRow("object") << store("{\"a\":1}") << false << QStringList{};
        QTest::newRow("number inside") << store("[\"x\",1]") << false << QStringList{};
    }
    void readSnis()
    {
        QFETCH(QByteArray, store);
        QFETCH(bool, ok);
        QFETCH(QStringList, snis);
        writeStore(store);
        const auto r = Preferences::readSnis();
        QCOMPARE(r.ok(), ok);
        if (ok)
            QCOMPARE(r.value(), snis);
    }

    void damagedStoreIsKeptAsideAndStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"vpn-keys-new\":\"[{\\\"id\\\":");
        QTest::newRow("not an object") << QByteArray("[1,2]");
        QTest::newRow("non-string value") << QByteArray("{\"Connecting-mode\":5}");
    }
    void damagedStoreIsKeptAsideAndStartsEmpty()
    {
        QFETCH(QByteArray, content);
        writeStore("older damaged copy");
        QFile::rename(Preferences::filePath(), Preferences::filePath() + QStringLiteral(".damaged"));
        writeStore(content);

        QCOMPARE(Preferences::readConnectMode(), ConnectMode::vpn);
        QVERIFY(!Preferences::getInstance().contains(QStringLiteral("vpn-keys-new")));
        QFile aside(Preferences::filePath() + QStringLiteral(".damaged"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), content); // replaced the older copy, bytes intact
        QVERIFY(!QFile::exists(Preferences::filePath()));

        // The empty store works normally afterwards.
        QVERIFY(Preferences::writeConnectMode(ConnectMode::proxy).ok());
        Preferences::resetForTesting();
        QCOMPARE(Preferences::readConnectMode(), ConnectMode::proxy);
    }

    void anyTextRoundTripsAndStoreIsOwnerOnly()
    {
        const QString text = QStringLiteral("q\" b\\ n\n r\r t\t ctl\x01\x1f del\x7f Ω 😀 </script>");
        QVERIFY(Preferences::getInstance().setString(QStringLiteral("k\"ey"), text).ok());
        // Any JSON reader reads the file back to the same text.
        QCOMPARE(storedObject().value(QStringLiteral("k\"ey")).toString(), text);
        Preferences::resetForTesting();
        QCOMPARE(Preferences::getInstance().getString(QStringLiteral("k\"ey")).value_or(QString()), text);
        const QFileDevice::Permissions perms = QFile::permissions(Preferences::filePath());
        QVERIFY(perms.testFlag(QFileDevice::ReadUser) && perms.testFlag(QFileDevice::WriteUser));
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));
    }

    void writeIsAtomic()
    {
        QVERIFY(Preferences::getInstance().setString(QStringLiteral("vpn-keys-new"), QStringLiteral("[]")).ok());
        // No temporary files are left beside the store.
        const QDir dir = QFileInfo(Preferences::filePath()).absoluteDir();
        QCOMPARE(dir.entryList(QDir::Files), QStringList{QStringLiteral("shared_preferences.json")});
        QVERIFY(Preferences::getInstance().remove(QStringLiteral("vpn-keys-new")).ok());
        QVERIFY(!storedObject().contains(QStringLiteral("vpn-keys-new")));
    }

    void unwritableStoreReportsFailure()
    {
        // The folder of the store is a file: the write must fail, not pretend.
        const QString dir = QFileInfo(Preferences::filePath()).absolutePath();
        QDir(dir).removeRecursively();
        QDir().mkpath(QFileInfo(dir).absolutePath());
        QFile blocker(dir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Status s = Preferences::writeLocale(QStringLiteral("English"));
        QVERIFY(!s.ok());
        QVERIFY(!s.error().isEmpty());
        QCOMPARE(Preferences::readLocale().value_or(QString()), QStringLiteral("English")); // visible in memory
        QFile::remove(dir);
    }
};

TOVRA_TEST_MAIN(TstPreferences)
#include "tst_preferences.moc"
