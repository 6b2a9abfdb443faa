#include "core/preferences.h"
#include "test_store.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <QJsonObject>
#include <unistd.h>

using namespace tovra;

class TstPreferences : public QObject {
    Q_OBJECT

    test::TestStore prefs;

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
        prefs.reopen();
        QFile::remove(Preferences::filePath());
        for (const QString &copy : Preferences::damagedCopies())
            QFile::remove(copy);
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
            got = connectModeName(prefs->readConnectMode());
        else if (key == QLatin1String("Vless-sorting-type"))
            got = vlessSortTypeName(prefs->readVlessSortType());
        else if (key == QLatin1String("isReceiveBetaVersion"))
            got = prefs->readIsReceiveBetaVersion() ? QStringLiteral("true") : QStringLiteral("false");
        else
            got = prefs->readLocale().value_or(QStringLiteral("<absent>"));
        QCOMPARE(got, reads);
    }

    void writesUseStoredForms()
    {
        QVERIFY(prefs->writeConnectMode(ConnectMode::proxy).ok());
        QVERIFY(prefs->writeVlessSortType(VlessSortType::byAlphabet).ok());
        QVERIFY(prefs->writeIsReceiveBetaVersion(false).ok());
        QVERIFY(prefs->writeLocale(QStringLiteral("Русский")).ok());
        QVERIFY(prefs->writeSnis({QStringLiteral("a.example"), QStringLiteral("b \"q\"")}).ok());
        QVERIFY(prefs->writeLastTag(QString()).ok());
        const QJsonObject o = storedObject();
        QCOMPARE(o.value("Connecting-mode").toString(), QStringLiteral("proxy"));
        QCOMPARE(o.value("Vless-sorting-type").toString(), QStringLiteral("byAlphabet"));
        QCOMPARE(o.value("isReceiveBetaVersion").toString(), QStringLiteral("false"));
        QCOMPARE(o.value("tovra-locale").toString(), QStringLiteral("Русский"));
        QCOMPARE(o.value("snis").toString(), QStringLiteral("[\"a.example\",\"b \\\"q\\\"\"]"));
        QVERIFY(o.contains("lastTag"));
        QCOMPARE(o.value("lastTag").toString(), QString());

        // A fresh process reads back what was written.
        prefs.reopen();
        QCOMPARE(prefs->readConnectMode(), ConnectMode::proxy);
        QCOMPARE(prefs->readSnis().value(), (QStringList{QStringLiteral("a.example"), QStringLiteral("b \"q\"")}));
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
        const auto r = prefs->readSnis();
        QCOMPARE(r.ok(), ok);
        if (ok)
            QCOMPARE(r.value(), snis);
    }

    void damagedStoreIsKeptAsideAndStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"vpn-keys-new\":\"[{\\\"id\\\":");
        QTest::newRow("not an object") << QByteArray("[1,2]");
        QTest::newRow("not JSON") << QByteArray("garbage");
    }
    void damagedStoreIsKeptAsideAndStartsEmpty()
    {
        QFETCH(QByteArray, content);
        // A copy kept aside by an older version stays.
        writeStore("older damaged copy");
        QFile::rename(Preferences::filePath(), Preferences::filePath() + QStringLiteral(".damaged"));
        writeStore(content);
        const qsizetype logged = test::logFileText().count(QStringLiteral("Preference store damaged"));

        QCOMPARE(prefs->readConnectMode(), ConnectMode::vpn);
        QVERIFY(!prefs->contains(QStringLiteral("vpn-keys-new")));
        const QStringList copies = Preferences::damagedCopies();
        QCOMPARE(copies.size(), 2);
        QCOMPARE(copies.first(), Preferences::filePath() + QStringLiteral(".damaged"));
        QVERIFY(QFileInfo(copies.last())
                    .fileName()
                    .contains(QRegularExpression(QStringLiteral("^shared_preferences\\.json\\.damaged-\\d{8}-\\d{6}-\\d{3}$"))));
        QCOMPARE(bytesOf(copies.first()), QByteArray("older damaged copy"));
        QCOMPARE(bytesOf(copies.last()), content); // bytes intact
        QVERIFY(!QFile::exists(Preferences::filePath()));
        QCOMPARE(test::logFileText().count(QStringLiteral("Preference store damaged")), logged + 1);

        // The empty store works normally afterwards.
        QVERIFY(prefs->writeConnectMode(ConnectMode::proxy).ok());
        prefs.reopen();
        QCOMPARE(prefs->readConnectMode(), ConnectMode::proxy);
    }

    void eachDamagedFileKeptWithItsOwnName()
    {
        // Damaged at seven starts in a row: the newest few are kept, each
        // with its own bytes.
        for (int run = 0; run < 7; ++run) {
            prefs.reopen();
            writeStore("damaged " + QByteArray::number(run));
            QCOMPARE(prefs->readConnectMode(), ConnectMode::vpn);
        }
        const QStringList copies = Preferences::damagedCopies();
        QCOMPARE(copies.size(), Preferences::kDamagedCopies);
        for (int i = 0; i < copies.size(); ++i)
            QCOMPARE(bytesOf(copies.at(i)), "damaged " + QByteArray::number(7 - Preferences::kDamagedCopies + i));
    }

    void damagedCopiesKeptInTheOrderMade()
    {
        // A copy sorts after every copy made before it, also when the clock
        // has stepped back past the newest one or two are made within one
        // millisecond; the same damaged text is kept once, as the newest.
        const QString future = Preferences::filePath() + QStringLiteral(".damaged-99991231-235959-999");
        QDir().mkpath(QFileInfo(future).absolutePath());
        {
            QFile f(future);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("from a clock ahead");
        }
        for (const QByteArray &text : {QByteArray("damaged A"), QByteArray("damaged B"), QByteArray("damaged A")}) {
            prefs.reopen();
            writeStore(text);
            QCOMPARE(prefs->readConnectMode(), ConnectMode::vpn);
        }
        const QStringList copies = Preferences::damagedCopies();
        QCOMPARE(copies.size(), 3);
        QCOMPARE(copies.first(), future);
        QCOMPARE(bytesOf(copies.at(1)), QByteArray("damaged B"));
        QCOMPARE(bytesOf(copies.at(2)), QByteArray("damaged A"));
    }

    void keyGivenTwice_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("kept");
        QTest::newRow("different strings")
            << QByteArray(R"({"tovra-locale":"Русский","Connecting-mode":"proxy","tovra-locale":"English"})") << true;
        QTest::newRow("a string, then a number") << QByteArray(R"({"tovra-locale":5,"tovra-locale":"English"})") << true;
        QTest::newRow("the same string") << QByteArray(R"({"tovra-locale":"English","tovra-locale":"English"})") << false;
    }
    void keyGivenTwice()
    {
        // Read as the last value; when the values differ, the file is kept
        // as a damaged copy first, since the next write keeps one of them.
        QFETCH(QByteArray, file);
        QFETCH(bool, kept);
        writeStore(file);
        QCOMPARE(prefs->readLocale(), std::optional(QStringLiteral("English")));
        QVERIFY(QFile::exists(Preferences::filePath()));
        const QStringList copies = Preferences::damagedCopies();
        QCOMPARE(copies.size(), kept ? 1 : 0);
        if (kept)
            QCOMPARE(bytesOf(copies.first()), file);
        QVERIFY(prefs->writeIsReceiveBetaVersion(true).ok());
        QCOMPARE(storedObject().value(QStringLiteral("tovra-locale")).toString(), QStringLiteral("English"));
        QCOMPARE(storedBytes().count("tovra-locale"), 1);
        // The next start finds no key twice, and keeps no further copy.
        prefs.reopen();
        QCOMPARE(prefs->readLocale(), std::optional(QStringLiteral("English")));
        QCOMPARE(Preferences::damagedCopies().size(), kept ? 1 : 0);
    }

    void valuesOfOtherTypesReadAsAbsent()
    {
        writeStore(R"({"isReceiveBetaVersion": true, "Connecting-mode": "proxy", "Vless-sorting-type": 5,)"
                   R"( "tovra-locale": null, "extra": {"a": [1, "x"]}, "vpn-keys-new": "[]"})");
        QCOMPARE(prefs->readIsReceiveBetaVersion(), false);
        QCOMPARE(prefs->readVlessSortType(), VlessSortType::byPing);
        QVERIFY(!prefs->readLocale());
        QVERIFY(!prefs->contains(QStringLiteral("extra")));
        // The rest of the file is in use, and the file stays where it is.
        QCOMPARE(prefs->readConnectMode(), ConnectMode::proxy);
        QCOMPARE(prefs->getString(QStringLiteral("vpn-keys-new")), std::optional(QStringLiteral("[]")));
        QVERIFY(Preferences::damagedCopies().isEmpty());

        // A write keeps the other values as they were; writing a key of
        // another type replaces it by the text.
        QVERIFY(prefs->writeLocale(QStringLiteral("English")).ok());
        QVERIFY(prefs->writeVlessSortType(VlessSortType::byAlphabet).ok());
        const QJsonObject o = storedObject();
        QCOMPARE(o.value("isReceiveBetaVersion"), QJsonValue(true));
        QCOMPARE(o.value("extra").toObject().value("a").toArray(), (QJsonArray{1, QStringLiteral("x")}));
        QCOMPARE(o.value("Vless-sorting-type").toString(), QStringLiteral("byAlphabet"));
        QCOMPARE(o.value("tovra-locale").toString(), QStringLiteral("English"));
        QCOMPARE(o.value("Connecting-mode").toString(), QStringLiteral("proxy"));
        QVERIFY(prefs->remove(QStringLiteral("extra")).ok());
        QVERIFY(!storedObject().contains(QStringLiteral("extra")));
    }

    void unreadableStoreIsLeftAlone()
    {
        // A store file that cannot be read (here: a folder in its place,
        // which no permission lets anyone open as a file).
        const QString path = Preferences::filePath();
        QVERIFY(QDir().mkpath(path));
        QFile inside(path + QStringLiteral("/content"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.write("keep me");
        inside.close();
        const QString logBefore = test::logFileText();

        QCOMPARE(prefs->readConnectMode(), ConnectMode::vpn);
        QVERIFY(prefs->isReadOnly());
        // Writes stay in memory and report that they did not reach the file.
        const Status s = prefs->writeConnectMode(ConnectMode::proxy);
        QVERIFY(!s.ok());
        QCOMPARE(prefs->readConnectMode(), ConnectMode::proxy);
        QVERIFY(!prefs->setUtf8(QStringLiteral("vpn-keys-new"), "[]").ok());
        // Neither moved, nor written over, nor kept aside as damaged.
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(bytesOf(path + QStringLiteral("/content")), QByteArray("keep me"));
        QVERIFY(Preferences::damagedCopies().isEmpty());
        const QString logged = test::logFileText().mid(logBefore.size());
        QCOMPARE(logged.count(QStringLiteral("\r\n")), 1);
        QVERIFY(logged.contains(QStringLiteral("Preference store cannot be read")));
        QDir(path).removeRecursively();
    }

    void unreadableByPermissionIsLeftAlone()
    {
        if (::geteuid() == 0)
            QSKIP("permissions do not stop the superuser");
        writeStore(R"({"Connecting-mode":"proxy"})");
        QFile::setPermissions(Preferences::filePath(), QFileDevice::WriteOwner);
        QCOMPARE(prefs->readConnectMode(), ConnectMode::vpn);
        QVERIFY(!prefs->writeLocale(QStringLiteral("English")).ok());
        QFile::setPermissions(Preferences::filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(storedObject(), (QJsonObject{{"Connecting-mode", "proxy"}}));
        QVERIFY(Preferences::damagedCopies().isEmpty());
    }

    void anyTextRoundTripsAndStoreIsOwnerOnly()
    {
        const QString text = QStringLiteral("q\" b\\ n\n r\r t\t ctl\x01\x1f del\x7f Ω 😀 </script>");
        QVERIFY(prefs->setString(QStringLiteral("k\"ey"), text).ok());
        // Any JSON reader reads the file back to the same text.
        QCOMPARE(storedObject().value(QStringLiteral("k\"ey")).toString(), text);
        prefs.reopen();
        QCOMPARE(prefs->getString(QStringLiteral("k\"ey")).value_or(QString()), text);
        const QFileDevice::Permissions perms = QFile::permissions(Preferences::filePath());
        QVERIFY(perms.testFlag(QFileDevice::ReadUser) && perms.testFlag(QFileDevice::WriteUser));
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));
    }

    void byteOrderMarkAtTheStartOfATextIsKept()
    {
        // A text (or a key) that starts with U+FEFF reads back as it is
        // stored, whichever way it is read, and is written back unchanged.
        writeStore("{\"tovra-locale\":\"\xEF\xBB\xBF"
                   "English\",\"\xEF\xBB\xBF"
                   "other\":\"x\"}");
        Preferences &store = *prefs;
        const QString bom(QChar(0xFEFF));
        QCOMPARE(store.getString(QStringLiteral("tovra-locale")), std::optional(bom + QStringLiteral("English")));
        QCOMPARE(store.getUtf8(QStringLiteral("tovra-locale")), std::optional(QByteArray("\xEF\xBB\xBF"
                                                                                         "English")));
        QCOMPARE(store.getString(bom + QStringLiteral("other")), std::optional(QStringLiteral("x")));
        QVERIFY(store.setString(QStringLiteral("lastTag"), QStringLiteral("t")).ok());
        const QByteArray file = bytesOf(Preferences::filePath());
        QVERIFY(file.contains("\"tovra-locale\":\"\xEF\xBB\xBF"
                              "English\""));
        QVERIFY(file.contains("\"\xEF\xBB\xBF"
                              "other\":\"x\""));
    }

    void writeIsAtomic()
    {
        QVERIFY(prefs->setString(QStringLiteral("vpn-keys-new"), QStringLiteral("[1]")).ok());
        // A second name for the file as it is now: a write in place would
        // change what it reads; a new file renamed over the store does not.
        const QString before = Preferences::filePath() + QStringLiteral(".before");
        QFile::remove(before);
        QVERIFY(::link(QFile::encodeName(Preferences::filePath()).constData(), QFile::encodeName(before).constData()) == 0);
        const QByteArray oldBytes = bytesOf(before);
        QVERIFY(prefs->setString(QStringLiteral("vpn-keys-new"), QStringLiteral("[2]")).ok());
        QCOMPARE(bytesOf(before), oldBytes);
        QCOMPARE(storedObject().value(QStringLiteral("vpn-keys-new")).toString(), QStringLiteral("[2]"));
        QVERIFY(QFile::remove(before));
        // No temporary files are left beside the store (the replaced file
        // is removed by a worker, soon after).
        const QDir dir = QFileInfo(Preferences::filePath()).absoluteDir();
        QTRY_COMPARE(dir.entryList(QDir::Files), QStringList{QStringLiteral("shared_preferences.json")});
        QVERIFY(prefs->remove(QStringLiteral("vpn-keys-new")).ok());
        QVERIFY(!storedObject().contains(QStringLiteral("vpn-keys-new")));
    }

    void rapidBackgroundAndDirectWrites()
    {
        // Background and direct writes in quick turns, with the pool kept
        // busy: the store always holds the last value.
        Preferences &store = *prefs;
        const QString key = QStringLiteral("vpn-keys-new");
        for (int i = 0; i < 60; ++i) {
            if (i % 7 == 0)
                QThreadPool::globalInstance()->start([] { QThread::msleep(5); });
            const QByteArray v = "[" + QByteArray::number(i) + "]";
            store.setUtf8InBackground(key, [v] { return v; });
            QVERIFY(store.setString(QStringLiteral("n"), QString::number(i)).ok());
            QCOMPARE(storedObject().value(key).toString(), QString::fromLatin1(v));
            QCOMPARE(storedObject().value(QStringLiteral("n")).toString(), QString::number(i));
        }
        QThreadPool::globalInstance()->waitForDone();
    }

    void writesHeldWhileAnotherProcessHoldsTheStore()
    {
        // Changes made while another process holds the store stay in
        // memory; once the store is this process's, they are written over
        // the file as the other process left it, and nothing else of ours.
        QVERIFY(prefs->writeLocale(QStringLiteral("English")).ok());
        QVERIFY(prefs->setString(QStringLiteral("vpn-keys-new"), QStringLiteral("[\"ours\"]")).ok());
        prefs->holdWrites();
        QVERIFY(prefs->writeSnis({QStringLiteral("a.example")}).ok());
        QVERIFY(prefs->remove(QStringLiteral("tovra-locale")).ok());
        QCOMPARE(prefs->readSnis().value(), QStringList{QStringLiteral("a.example")});
        QVERIFY(!storedObject().contains(QStringLiteral("snis")));
        QVERIFY(storedObject().contains(QStringLiteral("tovra-locale")));

        // The other process replaces the file meanwhile.
        QJsonObject other = storedObject();
        other.insert(QStringLiteral("vpn-keys-new"), QStringLiteral("[\"theirs\"]"));
        QSaveFile f(Preferences::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(other).toJson());
        QVERIFY(f.commit());

        QVERIFY(prefs->releaseWrites().ok());
        const QJsonObject now = storedObject();
        QCOMPARE(now.value(QStringLiteral("vpn-keys-new")).toString(), QStringLiteral("[\"theirs\"]"));
        QCOMPARE(now.value(QStringLiteral("snis")).toString(), QStringLiteral("[\"a.example\"]"));
        QVERIFY(!now.contains(QStringLiteral("tovra-locale")));
        QCOMPARE(prefs->getString(QStringLiteral("vpn-keys-new")), std::optional(QStringLiteral("[\"theirs\"]")));
    }

    void unwritableStoreReportsFailure()
    {
        // The folder of the store is a file: the write must fail, not pretend.
        const test::StoreFolderBlocked blocked;
        QVERIFY(blocked.ok());
        const Status s = prefs->writeLocale(QStringLiteral("English"));
        QVERIFY(!s.ok());
        QVERIFY(!s.error().isEmpty());
        QCOMPARE(prefs->readLocale().value_or(QString()), QStringLiteral("English")); // visible in memory
    }

    void utf8ValuesWrittenExactly()
    {
        // A long value (like the stored key list) with every kind of byte to
        // escape at every offset around the writer's 16-byte blocks.
        const QList<QByteArray> specials = {"\"",       "\\",
                                            "\n",       "\r",
                                            "\t",       "\b",
                                            "\f",       QByteArray(1, '\0'),
                                            "\x01",     "\x1f",
                                            "\x7f",     "/",
                                            "\xC3\xA9", "\xF0\x9F\x9A\x80"};
        QByteArray value;
        for (const QByteArray &special : specials)
            for (int run = 0; run <= 40; ++run)
                value += QByteArray(run, 'a') + special + special;
        // Past the writer's 64 KiB buffer, with every ASCII byte at every
        // offset to its end.
        for (int i = 0; i < 150000; ++i)
            value += char((i * 7 + i / 128) % 128);
        const QString key = QStringLiteral("vpn-keys-new");
        QVERIFY(prefs->setUtf8(key, value).ok());
        QCOMPARE(prefs->getUtf8(key), std::optional(value));
        QCOMPARE(prefs->getString(key), std::optional(QString::fromUtf8(value)));

        const QByteArray expected = '{' + literal(key.toUtf8()) + ':' + literal(value) + '}';
        QCOMPARE(storedBytes(), expected);
        QCOMPARE(storedObject().value(key).toString(), QString::fromUtf8(value));
        // Written as text, the store holds the same bytes.
        QVERIFY(prefs->setString(key, QString::fromUtf8(value)).ok());
        QCOMPARE(storedBytes(), expected);
        // Written on a worker, the same bytes.
        QVERIFY(prefs->setUtf8InBackground(key, [value] { return value; }).result().ok());
        QCOMPARE(storedBytes(), expected);

        prefs.reopen();
        QCOMPARE(prefs->getUtf8(key), std::optional(value));
        QCOMPARE(prefs->getString(key), std::optional(QString::fromUtf8(value)));
    }

    // A value written on a worker thread: the calling thread goes on at once;
    // a change made meanwhile waits for it, so the file is replaced in the
    // order of the changes and keeps both; a read of the key gives the new
    // value; a failed write reports its error; the store's end (the
    // process's) waits for a write still running.
    void backgroundWriteKeepsOrder()
    {
        Preferences &store = *prefs;
        const QString key = QStringLiteral("vpn-keys-new");
        QVERIFY(store.setString(QStringLiteral("a"), QStringLiteral("1")).ok());
        QFuture<Status> done = store.setUtf8InBackground(key, [] {
            QThread::msleep(200); // the file is written well after the change below
            return QByteArray("[\"one\"]");
        });
        QVERIFY(!done.isFinished());
        QVERIFY(store.setString(QStringLiteral("b"), QStringLiteral("2")).ok());
        QVERIFY(done.isFinished());
        QVERIFY(done.result().ok());
        QCOMPARE(storedObject(), (QJsonObject{{"a", "1"}, {"b", "2"}, {key, "[\"one\"]"}}));
        QCOMPARE(store.getString(key), std::optional(QStringLiteral("[\"one\"]")));

        done = store.setUtf8InBackground(key, [] {
            QThread::msleep(100);
            return QByteArray("[\"two\"]");
        });
        QCOMPARE(store.getUtf8(key), std::optional(QByteArray("[\"two\"]"))); // waits for it
        store.setUtf8InBackground(key, [] {
            QThread::msleep(100);
            return QByteArray("[\"three\"]");
        });
        prefs.reopen();
        QCOMPARE(storedObject().value(key).toString(), QStringLiteral("[\"three\"]"));

        // The folder of the store is a file: the write fails and says so;
        // the value is kept in memory, as with the other writes.
        const test::StoreFolderBlocked blocked;
        QVERIFY(blocked.ok());
        done = prefs->setUtf8InBackground(key, [] { return QByteArray("[]"); });
        done.waitForFinished();
        QVERIFY(!done.result().ok());
        QVERIFY(!done.result().error().isEmpty());
        QCOMPARE(prefs->getUtf8(key), std::optional(QByteArray("[]")));
    }

    // Long values in a file another program may have written: unescaped in
    // the file's own memory when the store could have written them, read by
    // the full parser otherwise; either way the same as a JSON reader reads
    // them, also beside each other, and written back unchanged.
    void longValuesReadFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QByteArray own; // every escape the store writes, at every offset of a 16-byte block
        for (int run = 0; run < 40; ++run)
            own += QByteArray(run, 'x') + "\\\\\\\"\\n\\u001f\\t\\u0000\xC3\xA9";
        const QByteArray block = own;
        while (own.size() < 70000)
            own += block;
        QByteArray foreign = own; // and escapes it never writes
        foreign.prepend("\\/\\u00e9\\uD83D\\uDE80\\u0041");
        foreign += "\\/";
        QTest::newRow("own escapes") << "{\"long\":\"" + own + "\",\"short\":\"a\\\"b\"}";
        QTest::newRow("escapes of another writer") << "{\"long\":\"" + foreign + "\"}";
        QTest::newRow("two long values") << "{\"long\":\"" + own + "\", \"other\" : \"" + foreign + "\" ,\"n\":[1]}";
        QTest::newRow("two long values of the store's own") << "{\"long\":\"" + own + "\",\"other\":\"" + own + "x\"}";
        QTest::newRow("no escape") << "{\"long\":\"" + QByteArray(100000, 'z') + "\"}";
    }
    void longValuesReadFromTheFile()
    {
        QFETCH(QByteArray, file);
        writeStore(file);
        const QJsonObject expected = QJsonDocument::fromJson(file).object();
        QVERIFY(!expected.isEmpty());
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (!it->isString())
                continue;
            QCOMPARE(prefs->getUtf8(it.key()), std::optional(it->toString().toUtf8()));
            QCOMPARE(prefs->getString(it.key()), std::optional(it->toString()));
        }
        QVERIFY(prefs->setString(QStringLiteral("added"), QStringLiteral("1")).ok());
        QJsonObject after = storedObject();
        QCOMPARE(after.take(QStringLiteral("added")), QJsonValue(QStringLiteral("1")));
        QCOMPARE(after, expected);
    }

    // The file read on a worker thread at start-up is the store the first
    // use finds: damaged, it is kept aside as without the early read; read
    // for another path (the store moved) or dropped, it is not used.
    void preloadedFileIsTheStore()
    {
        writeStore("{\"tovra-locale\":\"English\",\"long\":\"" + QByteArray(70000, 'q') + "\\n\"}");
        prefs.preload();
        QCOMPARE(prefs->readLocale(), std::optional(QStringLiteral("English")));
        QCOMPARE(prefs->getUtf8(QStringLiteral("long")), std::optional(QByteArray(70000, 'q') + '\n'));

        prefs.reopen();
        writeStore("{\"tovra-locale\":");
        prefs.preload();
        QCOMPARE(prefs->readLocale(), std::nullopt);
        QCOMPARE(Preferences::damagedCopies().size(), 1);
        QVERIFY(!QFile::exists(Preferences::filePath()));

        prefs.reopen();
        writeStore("{\"tovra-locale\":\"Russian\"}");
        prefs.preload();
        prefs.dropPreload();
        writeStore("{\"tovra-locale\":\"English\"}");
        QCOMPARE(prefs->readLocale(), std::optional(QStringLiteral("English")));

        prefs.reopen();
        prefs.preload();
        const QByteArray home = qgetenv("XDG_DATA_HOME");
        QTemporaryDir elsewhere;
        qputenv("XDG_DATA_HOME", elsewhere.path().toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", home); });
        writeStore("{\"tovra-locale\":\"Russian\"}");
        QCOMPARE(prefs->readLocale(), std::optional(QStringLiteral("Russian")));
    }

    // A client that is ending still writes its last change, and only then
    // gives up the store's lock that the next start waits for; the next
    // start's early read may come before that write. The store it uses must
    // be the file as it is when it takes it.
    void preloadOlderThanTheFileNotUsed()
    {
        writeStore("{\"tovra-locale\":\"Russian\"}");
        prefs.preload();
        QTest::qWait(300); // the early read has ended
        QSaveFile last(Preferences::filePath());
        QVERIFY(last.open(QIODevice::WriteOnly));
        last.write("{\"tovra-locale\":\"English\"}");
        QVERIFY(last.commit());
        QCOMPARE(prefs->readLocale(), std::optional(QStringLiteral("English")));
    }

    // Two long values unescaped in the file's memory: each stays whole
    // whatever becomes of the other.
    void longValuesOutliveEachOther()
    {
        QByteArray own;
        while (own.size() < 300000)
            own += "abc\\n\\\"def";
        writeStore("{\"first\":\"" + own + "\",\"second\":\"" + own + "\"}");
        const QByteArray expected = QJsonDocument::fromJson("{\"v\":\"" + own + "\"}").object().value("v").toString().toUtf8();
        QCOMPARE(prefs->getUtf8(QStringLiteral("second")), std::optional(expected));
        QVERIFY(prefs->setString(QStringLiteral("first"), QStringLiteral("short")).ok());
        // Something else takes the memory the first value gave back.
        std::vector<QByteArray> reuse;
        for (int i = 0; i < 8; ++i)
            reuse.push_back(QByteArray(own.size() * 2 + 64, char('0' + i)));
        std::optional<QByteArray> second = prefs->getUtf8(QStringLiteral("second"));
        QCOMPARE(second, std::optional(expected));
        second->append("more");
        QVERIFY(second->endsWith(expected.right(10) + "more"));
    }

    void invalidUtf8Refused_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("overlong") << QByteArray("\xC0\xAF");
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
        QTest::newRow("invalid byte") << QByteArray("\xFF");
        QTest::newRow("lone continuation") << QByteArray("\x80");
        QTest::newRow("truncated at the end") << QByteArray("\xE2\x82");
        QTest::newRow("truncated in the middle") << QByteArray("\xE2\x82z");
    }

    void invalidUtf8Refused()
    {
        QFETCH(QByteArray, bad);
        const QString key = QStringLiteral("vpn-keys-new");
        QVERIFY(prefs->setUtf8(key, "[]").ok());
        const QByteArray before = storedBytes();
        for (const QByteArray &value : {bad, QByteArray(20, 'a') + bad, bad + QByteArray(20, 'a')}) {
            const Status s = prefs->setUtf8(key, value);
            QVERIFY(!s.ok());
            QVERIFY(!s.error().isEmpty());
            // Nothing changed, in memory or on disk.
            QCOMPARE(prefs->getUtf8(key), std::optional(QByteArray("[]")));
            QCOMPARE(storedBytes(), before);
        }
    }

private:
    static QByteArray bytesOf(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QByteArray storedBytes()
    {
        QFile f(Preferences::filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // JSON string literal as the store writes it: quote, backslash and
    // control characters escaped (short forms where JSON has them), the rest
    // as it is.
    static QByteArray literal(const QByteArray &utf8)
    {
        QByteArray out = "\"";
        for (const char c : utf8) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
                else
                    out += c;
            }
        }
        return out + '"';
    }
};

TOVRA_TEST_MAIN(TstPreferences)
#include "tst_preferences.moc"
