// The key store against a real preference file in a temporary home: change
// operations and their order of effects, loading with bad stored data, and
// the migration of the legacy stored keys.
#include "test_store.h"
#include "test_support.h"
#include <QThreadPool>
#include <cstring>
#include <memory>

#include "core/preferences.h"
#include "core/settings.h"
#include "fake_service.h"
#include "keys/vpn_keys_provider.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <unistd.h>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

// Making a key record (the only allocation of its size) fails once this
// many more have been made; -1 never.
static std::atomic<int> g_failRecordAfter{-1};

void *operator new(std::size_t size)
{
    if (size >= sizeof(tovra::VpnKeyNew) && size <= sizeof(tovra::VpnKeyNew) + 32 && g_failRecordAfter >= 0 &&
        g_failRecordAfter.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

using namespace tovra;
using namespace tovra::fake;

class TstVpnKeysProvider : public QObject {
    Q_OBJECT
private slots:
    void init();

    void emptyStore();
    void addKeyChangesNotifiesThenSaves();
    void addKeyRefusesAStoredSubscriptionLink();
    void changeKey();
    void changeUnknownKeyWritesNothing();
    void deleteKey();
    void pendingSaveWrittenAtDestruction();
    void storedFormIsCompactWithoutRuntimeFields();

    void loadingSkipsWhatCannotBeRead();
    void storedValueNotAnArray();

    void migration();
    void legacyValueNotAnArray();
    void migrationThroughASubscription();

    void unreadableListKeptAside_data();
    void unreadableListKeptAside();
    void unreadableLegacyValueKeptAside();
    void storedKeysNotReplacedAfterALoadThatThrew();
    void readOnAWorker_data();
    void readOnAWorker();
    void destroyedWhileReadingOnAWorker();
    void subscriptionAddedWhileReadingKeptOnce();
    void failedSaveToldAndKeptForTheNext();
    void unwritableStoreToldAtLoad_data();
    void unwritableStoreToldAtLoad();
    void loadingWaitsForTheStore();
    void readerWritesNothing();

private:
    // The store's value in memory.
    std::optional<QString> stored(const QString &key = VpnKeysProvider::kStorageKey) { return prefs->getString(key); }

    test::TestStore prefs;
};

namespace {

const QString kLinkA = QStringLiteral(
    "vless://0a0a0a0a-1111-4222-8333-444444444444@a.example:443?security=reality&sni=s&pbk=P&sid=1&fp=chrome&type=tcp#Germany 1");
const QString kLinkB =
    QStringLiteral("vless://0b0b0b0b-1111-4222-8333-444444444444@b.example:8443?security=tls&type=ws#Netherlands 2");

VpnKeyPtr makeKey(const QString &title, const QString &link, std::optional<QString> subscription = std::nullopt)
{
    VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(link, KeySources()));
    Q_ASSERT(key);
    key->title = title;
    key->subscriptionLink = std::move(subscription);
    return key;
}

// The value as it is in the file on disk.
std::optional<QString> storedOnDisk(const QString &key = VpnKeysProvider::kStorageKey)
{
    QFile f(Preferences::filePath());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (!o.contains(key))
        return std::nullopt;
    return o.value(key).toString();
}

QString listText(const std::vector<VpnKeyPtr> &keys)
{
    OrderedJson list = OrderedJson::array();
    for (const VpnKeyPtr &k : keys)
        list.push_back(k->toJson());
    return QString::fromStdString(list.dump());
}

QStringList titles(const VpnKeysProvider &p)
{
    QStringList out;
    for (const VpnKeyPtr &k : p.vpnKeys())
        out << k->title;
    return out;
}

QString legacyKey(const QString &title, const QString &access, const QString &base64 = QString())
{
    OrderedJson o = {{"id", "legacy-" + title.toStdString()},
                     {"title", title.toStdString()},
                     {"access", access.toStdString()},
                     {"initIsAuto", "true"},
                     {"initCurrentVlessStaticTitle", nullptr},
                     {"sni", nullptr},
                     {"base64", base64.isEmpty() ? OrderedJson() : OrderedJson(base64.toStdString())},
                     {"lastLocationWin", nullptr}};
    return QString::fromStdString(o.dump());
}

// The files kept aside for `storageKey` beside the preference store.
QStringList keptAside(const QString &storageKey)
{
    const QDir folder = QFileInfo(Preferences::filePath()).absoluteDir();
    QStringList paths;
    for (const QString &name : folder.entryList({storageKey + QStringLiteral(".unreadable-*.json")}, QDir::Files))
        paths << folder.filePath(name);
    return paths;
}

QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString b64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

} // namespace

namespace {

// Makes the store's file immutable (chattr +i) until the object goes; false
// where the file system or the user cannot.
class ImmutableFile {
public:
    explicit ImmutableFile(const QString &path) : m_path(path) { m_set = chattr(QStringLiteral("+i")); }
    ~ImmutableFile() { release(); }
    bool isSet() const { return m_set; }
    void release()
    {
        if (m_set)
            chattr(QStringLiteral("-i"));
        m_set = false;
    }

private:
    bool chattr(const QString &flag)
    {
        QProcess p;
        p.start(QStringLiteral("chattr"), {flag, m_path});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QString m_path;
    bool m_set = false;
};

} // namespace

void TstVpnKeysProvider::init()
{
    prefs.reopen();
    QFile::remove(Preferences::filePath());
    for (const QString &key : {VpnKeysProvider::kStorageKey, VpnKeysProvider::kLegacyStorageKey})
        for (const QString &path : keptAside(key))
            QFile::remove(path);
}

void TstVpnKeysProvider::emptyStore()
{
    VpnKeysProvider p(*prefs);
    QVERIFY(p.isLoaded());
    QVERIFY(!p.isLoading());
    QVERIFY(p.vpnKeys().empty());
    QCoreApplication::processEvents();
    QVERIFY(!stored());
}

void TstVpnKeysProvider::addKeyChangesNotifiesThenSaves()
{
    VpnKeysProvider p(*prefs);
    const VpnKeyPtr key = makeKey(QStringLiteral("Home"), kLinkA);
    int notified = 0;
    connect(&p, &VpnKeysProvider::changed, this, [&] {
        ++notified;
        // Listeners see the new list before it is saved.
        QCOMPARE(p.vpnKeys().size(), 1u);
        QVERIFY(!stored());
    });
    QVERIFY(p.addKey(key));
    QCOMPARE(notified, 1);
    QCOMPARE(p.vpnKeys().front(), key); // the very record
    QTRY_COMPARE(stored(), std::optional(listText({key})));
    QCOMPARE(storedOnDisk(), stored());
}

void TstVpnKeysProvider::addKeyRefusesAStoredSubscriptionLink()
{
    VpnKeysProvider p(*prefs);
    QSignalSpy spy(&p, &VpnKeysProvider::changed);
    const QString sub = QStringLiteral("https://sub.tovra.test/abc");
    QVERIFY(p.addKey(makeKey(QStringLiteral("A"), kLinkA, sub)));
    QVERIFY(!p.addKey(makeKey(QStringLiteral("B"), kLinkB, sub)));
    QCOMPARE(titles(p), QStringList{"A"});
    QCOMPARE(spy.size(), 1);

    // Keys without a subscription link are never refused, not even equal ones.
    QVERIFY(p.addKey(makeKey(QStringLiteral("C"), kLinkA)));
    QVERIFY(p.addKey(makeKey(QStringLiteral("C"), kLinkA)));
    QVERIFY(p.addKey(makeKey(QStringLiteral("D"), kLinkA, QString())));
    QVERIFY(p.addKey(makeKey(QStringLiteral("D"), kLinkA, QString())));
    QVERIFY(p.addKey(makeKey(QStringLiteral("E"), kLinkA, sub + QStringLiteral("2"))));
    QCOMPARE(titles(p), (QStringList{"A", "C", "C", "D", "D", "E"}));
    QVERIFY(!p.addKey(nullptr));
    QTRY_COMPARE(stored(), std::optional(listText(p.vpnKeys())));
}

void TstVpnKeysProvider::changeKey()
{
    VpnKeysProvider p(*prefs);
    const VpnKeyPtr a = makeKey(QStringLiteral("A"), kLinkA);
    const VpnKeyPtr b = makeKey(QStringLiteral("B"), kLinkB);
    p.addKey(a);
    p.addKey(b);
    auto edited = std::make_shared<VpnKeyNew>(*a);
    edited->title = QStringLiteral("A edited");
    QSignalSpy spy(&p, &VpnKeysProvider::changed);
    p.changeKey(edited);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(titles(p), (QStringList{"A edited", "B"}));
    QCOMPARE(p.vpnKeys().front(), edited);
    QTRY_COMPARE(stored(), std::optional(listText({edited, b})));
}

void TstVpnKeysProvider::changeUnknownKeyWritesNothing()
{
    VpnKeysProvider p(*prefs);
    p.addKey(makeKey(QStringLiteral("A"), kLinkA));
    QTRY_VERIFY(stored());
    const QString before = *stored();
    const QByteArray fileBefore = [] {
        QFile f(Preferences::filePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QFile::remove(Preferences::filePath()); // any write would bring it back

    QSignalSpy spy(&p, &VpnKeysProvider::changed);
    p.changeKey(makeKey(QStringLiteral("stranger"), kLinkB));
    p.deleteKey(makeKey(QStringLiteral("stranger"), kLinkB));
    QCoreApplication::processEvents();
    QCOMPARE(spy.size(), 0);
    QCOMPARE(titles(p), QStringList{"A"});
    QCOMPARE(*stored(), before);
    QVERIFY(!QFile::exists(Preferences::filePath()));
    QVERIFY(!fileBefore.isEmpty());
}

void TstVpnKeysProvider::deleteKey()
{
    VpnKeysProvider p(*prefs);
    const VpnKeyPtr a = makeKey(QStringLiteral("A"), kLinkA);
    const VpnKeyPtr twin = makeKey(QStringLiteral("twin"), kLinkB);
    twin->id = a->id;
    p.addKey(a);
    p.addKey(twin);
    QSignalSpy spy(&p, &VpnKeysProvider::changed);
    p.deleteKey(p.vpnKeys().front()); // the first with that id, given as the stored record itself
    QCOMPARE(spy.size(), 1);
    QCOMPARE(titles(p), QStringList{"twin"});
    p.deleteKey(twin);
    QVERIFY(p.vpnKeys().empty());
    QTRY_COMPARE(stored(), std::optional(QStringLiteral("[]")));
    QCOMPARE(storedOnDisk(), std::optional(QStringLiteral("[]")));
}

void TstVpnKeysProvider::pendingSaveWrittenAtDestruction()
{
    {
        VpnKeysProvider p(*prefs);
        p.addKey(makeKey(QStringLiteral("A"), kLinkA));
        QVERIFY(!stored()); // the save was only started
    }
    prefs.reopen();
    VpnKeysProvider again(*prefs);
    QCOMPARE(titles(again), QStringList{"A"});

    // A save being written on its worker and a later change waiting for it:
    // both are on disk when the store ends (as when the client quits).
    {
        VpnKeysProvider p(*prefs);
        p.addKey(makeKey(QStringLiteral("B"), kLinkB));
        QCoreApplication::processEvents(); // the save of A and B starts
        QVERIFY(p.isSaving());
        p.addKey(makeKey(QStringLiteral("C"), kLinkA));
    }
    Preferences nextStart;
    VpnKeysProvider third(nextStart);
    QCOMPARE(titles(third), (QStringList{"A", "B", "C"}));
}

void TstVpnKeysProvider::storedFormIsCompactWithoutRuntimeFields()
{
    VpnKeysProvider p(*prefs);
    const VpnKeyPtr key = makeKey(QStringLiteral("My key"), kLinkA + "\n" + kLinkB);
    key->vlessStatics[0]->ping = 42;
    key->autoVlessStatic = key->vlessStatics[0];
    key->currentVlessStatic = key->vlessStatics[1];
    p.addKey(key);
    QTRY_VERIFY(stored());
    const QString text = *stored();
    // Written without white space between the tokens.
    QCOMPARE(QString::fromStdString(OrderedJson::parse(text.toStdString()).dump()), text);
    QVERIFY(!text.contains(QStringLiteral("ping")));
    QVERIFY(!text.contains(QStringLiteral("autoVlessStatic")) && !text.contains(QStringLiteral("currentVlessStatic")));

    Preferences nextStart;
    VpnKeysProvider reloaded(nextStart);
    QCOMPARE(reloaded.vpnKeys().size(), 1u);
    const VpnKeyPtr back = reloaded.vpnKeys().front();
    QCOMPARE(QString::fromStdString(back->toJson().dump()), QString::fromStdString(key->toJson().dump()));
    QVERIFY(!back->autoVlessStatic && !back->currentVlessStatic && !back->vlessStatics[0]->ping);
}

void TstVpnKeysProvider::loadingSkipsWhatCannotBeRead()
{
    const VpnKeyPtr a = makeKey(QStringLiteral("A"), kLinkA);
    const VpnKeyPtr c = makeKey(QStringLiteral("C"), kLinkA + "\n" + kLinkB);
    OrderedJson badEntry = c->toJson();
    badEntry["title"] = "C";
    badEntry["vlessStatics"][0]["port"] = "443";
    OrderedJson noId = a->toJson();
    noId.erase("id");
    OrderedJson list = OrderedJson::array({a->toJson(), 5, "text", noId, badEntry, c->toJson()});
    prefs->setString(VpnKeysProvider::kStorageKey, QString::fromStdString(list.dump()));

    VpnKeysProvider p(*prefs);
    QVERIFY(p.isLoaded());
    QCOMPARE(titles(p), (QStringList{"A", "C", "C"}));
    QCOMPARE(p.vpnKeys()[1]->vlessStatics.size(), 1u);
    QCOMPARE(p.vpnKeys()[2]->vlessStatics.size(), 2u);

    // The next save keeps every key that was read, including those after
    // the bad elements, the entry that was left out, and the elements that
    // are no key, as they were.
    const VpnKeyPtr d = makeKey(QStringLiteral("D"), kLinkB);
    p.addKey(d);
    const OrderedJson expected = OrderedJson::array({a->toJson(), badEntry, c->toJson(), d->toJson(), 5, "text", noId});
    QTRY_COMPARE(stored(), std::optional(QString::fromStdString(expected.dump())));
    QCOMPARE(p.vpnKeys().size(), 4u);
}

void TstVpnKeysProvider::storedValueNotAnArray()
{
    prefs->setString(VpnKeysProvider::kStorageKey, QStringLiteral("{\"broken"));
    VpnKeysProvider p(*prefs);
    QVERIFY(p.isLoaded());
    QVERIFY(p.vpnKeys().empty());
    QCoreApplication::processEvents();
    QCOMPARE(stored(), std::optional(QStringLiteral("{\"broken"))); // nothing written without a change
}

void TstVpnKeysProvider::migration()
{
    const VpnKeyPtr kept = makeKey(QStringLiteral("Stored"), kLinkB);
    prefs->setString(VpnKeysProvider::kStorageKey, listText({kept}));
    prefs->setString(VpnKeysProvider::kLegacyStorageKey,
                     QStringLiteral("[%1,%2,%3,%4]")
                         .arg(legacyKey(QStringLiteral("Old links"), kLinkA),
                              legacyKey(QStringLiteral("Old base64"), QStringLiteral("not a key"), b64(kLinkB + "\n" + kLinkA)),
                              legacyKey(QStringLiteral("Lost"), QStringLiteral("not a key")),
                              QStringLiteral(R"({"title":"no access"})")));
    prefs.reopen(); // read from the file, as at start

    VpnKeysProvider p(*prefs);
    QTRY_VERIFY(p.isLoaded());
    QVERIFY(!p.isLoading());
    QCOMPARE(titles(p), (QStringList{"Old links", "Old base64", "Stored"}));
    QCOMPARE(p.vpnKeys()[1]->vlessStatics.size(), 2u);
    QVERIFY(p.vpnKeys()[0]->id != QStringLiteral("legacy-Old links"));
    QCOMPARE(QUuid::fromString(p.vpnKeys()[0]->id).version(), QUuid::Random);
    QVERIFY(!p.vpnKeys()[0]->subscriptionLink);

    QTRY_COMPARE(storedOnDisk(), std::optional(listText(p.vpnKeys())));
    QVERIFY(!storedOnDisk(VpnKeysProvider::kLegacyStorageKey));

    // The next start reads the same three keys and migrates nothing.
    Preferences nextStart;
    VpnKeysProvider again(nextStart);
    QCOMPARE(titles(again), (QStringList{"Old links", "Old base64", "Stored"}));
    QCOMPARE(again.vpnKeys()[0]->id, p.vpnKeys()[0]->id);
}

void TstVpnKeysProvider::legacyValueNotAnArray()
{
    const VpnKeyPtr kept = makeKey(QStringLiteral("Stored"), kLinkB);
    prefs->setString(VpnKeysProvider::kStorageKey, listText({kept}));
    prefs->setString(VpnKeysProvider::kLegacyStorageKey, QStringLiteral("{\"title\":\"x\"}"));
    VpnKeysProvider p(*prefs);
    QTRY_VERIFY(p.isLoaded());
    QCOMPARE(titles(p), QStringList{"Stored"});
    QVERIFY(!stored(VpnKeysProvider::kLegacyStorageKey));
    QVERIFY(!storedOnDisk(VpnKeysProvider::kLegacyStorageKey));
    QCOMPARE(stored(), std::optional(listText({kept})));
}

void TstVpnKeysProvider::migrationThroughASubscription()
{
    FakeService fake;
    QVERIFY2(fake.start(), qPrintable(fake.errorString()));
    trustExtraCaFiles(fake.settings().extraCaFiles);
    const QString path = QStringLiteral("/sub/legacy");
    Reply slow;
    slow.body = b64(kLinkA).toLatin1();
    slow.delayMs = 300;
    fake.script(QStringLiteral("127.0.0.2"), "GET", path, slow);
    const QString link = QStringLiteral("https://sub.tovra.test:%1%2").arg(fake.subscriptionPort()).arg(path);

    const VpnKeyPtr kept = makeKey(QStringLiteral("Stored"), kLinkB);
    prefs->setString(VpnKeysProvider::kStorageKey, listText({kept}));
    prefs->setString(VpnKeysProvider::kLegacyStorageKey, QStringLiteral("[%1]").arg(legacyKey(QStringLiteral("Old sub"), link)));

    VpnKeysProvider p(*prefs, VpnKeyNew::kRequestTimeout, nullptr, VpnKeysProvider::Reading::atOnce,
                      VpnKeysProvider::Access::readWrite, VpnKeysProvider::Start::now, nullptr,
                      KeySources{fake.settings().subscriptionMirrorHosts});
    QSignalSpy spy(&p, &VpnKeysProvider::changed);
    QVERIFY(p.isLoading());
    QVERIFY(!p.isLoaded());

    // A key added while the migration waits for the subscription: the stored
    // keys must survive its save.
    QVERIFY(p.addKey(makeKey(QStringLiteral("Added"), kLinkA)));
    QCoreApplication::processEvents();
    QCOMPARE(stored(), std::optional(listText({kept})));

    QTRY_VERIFY(p.isLoaded());
    QVERIFY(!p.isLoading());
    QCOMPARE(titles(p), (QStringList{"Added", "Old sub", "Stored"}));
    QCOMPARE(p.vpnKeys()[1]->subscriptionLink, std::optional(link));
    QTRY_COMPARE(stored(), std::optional(listText(p.vpnKeys())));
    QVERIFY(!stored(VpnKeysProvider::kLegacyStorageKey));
    QCOMPARE(spy.size(), 2); // the addition, then the end of loading
    QCOMPARE(fake.requests().size(), 1);
}

void TstVpnKeysProvider::unreadableListKeptAside_data()
{
    QTest::addColumn<QByteArray>("text");
    // (A bad key among good ones is no unreadable list: it stays in the list.)
    QTest::newRow("not JSON") << QByteArray("[{\"id\":");
    QTest::newRow("a bracket too many") << listText({makeKey(QStringLiteral("Good"), kLinkA)}).toUtf8() + ']';
}

void TstVpnKeysProvider::unreadableListKeptAside()
{
    QFETCH(QByteArray, text);
    QVERIFY(prefs->setUtf8(VpnKeysProvider::kStorageKey, text).ok());
    prefs.reopen(); // read from the file, as at start
    const QString logBefore = test::logFileText();

    auto p = std::make_unique<VpnKeysProvider>(*prefs);
    QVERIFY(p->isLoaded());
    QVERIFY(p->vpnKeys().empty());
    // Kept beside the store as it was, with one log line naming the file.
    const QStringList aside = keptAside(VpnKeysProvider::kStorageKey);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(fileText(aside.first()), text);
    QCOMPARE(QFileInfo(aside.first()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    const QStringList logLines = test::logFileText().mid(logBefore.size()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(logLines.size(), 1);
    QVERIFY2(logLines.first().contains(QStringLiteral("\"vpn-keys-new\" could not be read")), qPrintable(logLines.first()));
    QVERIFY(logLines.first().contains(aside.first()));

    // The next save replaces the stored value; the copy stays.
    QVERIFY(p->addKey(makeKey(QStringLiteral("New"), kLinkB)));
    p->saveNow();
    QCOMPARE(storedOnDisk(), std::optional(listText(p->vpnKeys())));
    QCOMPARE(fileText(aside.first()), text);

    // Another unreadable list at a later start is kept under its own name;
    // the same text again is kept once, as the newest copy.
    p.reset();
    const QByteArray other = text + ' ';
    for (const QByteArray &next : {other, text}) {
        prefs.reopen();
        QVERIFY(prefs->setUtf8(VpnKeysProvider::kStorageKey, next).ok());
        prefs.reopen();
        VpnKeysProvider again(*prefs);
        QVERIFY(again.vpnKeys().empty());
    }
    const QStringList copies = keptAside(VpnKeysProvider::kStorageKey);
    QCOMPARE(copies.size(), 2);
    QCOMPARE(fileText(copies.first()), other);
    QCOMPARE(fileText(copies.last()), text);
}

void TstVpnKeysProvider::unreadableLegacyValueKeptAside()
{
    const VpnKeyPtr kept = makeKey(QStringLiteral("Stored"), kLinkB);
    prefs->setString(VpnKeysProvider::kStorageKey, listText({kept}));
    // Nested far past any key before the element's "base64".
    const QByteArray legacy =
        "[" +
        legacyKey(QStringLiteral("Old"), kLinkA)
            .toUtf8()
            .replace("\"base64\"", "\"deep\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"base64\"") +
        "]";
    prefs->setUtf8(VpnKeysProvider::kLegacyStorageKey, legacy);
    prefs.reopen();

    VpnKeysProvider p(*prefs);
    QTRY_VERIFY(p.isLoaded());
    QCOMPARE(titles(p), QStringList{"Stored"});
    QVERIFY(!storedOnDisk(VpnKeysProvider::kLegacyStorageKey)); // removed, as any bad legacy value
    const QStringList aside = keptAside(VpnKeysProvider::kLegacyStorageKey);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(fileText(aside.first()), legacy);
    QVERIFY(test::logFileText().contains(QStringLiteral("\"Vpn-keys\" could not be read")));
}

void TstVpnKeysProvider::storedKeysNotReplacedAfterALoadThatThrew()
{
    // Memory runs out while the stored keys are read: none is loaded, and
    // no change of this run may replace them with what little was.
    const QString text = listText({makeKey(QStringLiteral("One"), kLinkA), makeKey(QStringLiteral("Two"), kLinkB)});
    QVERIFY(prefs->setString(VpnKeysProvider::kStorageKey, text).ok());
    prefs.reopen();

    g_failRecordAfter = 1;
    VpnKeysProvider p(*prefs);
    g_failRecordAfter = -1;
    QVERIFY(p.isLoaded());
    QVERIFY(p.vpnKeys().empty());
    QVERIFY(p.addKey(makeKey(QStringLiteral("New"), kLinkB)));
    p.saveNow();
    QTest::qWait(50); // a queued save would have run
    QCOMPARE(storedOnDisk(), std::optional(text));
    QVERIFY(test::logFileText().contains(QStringLiteral("The stored keys could not be loaded")));

    // The next run reads them whole.
    Preferences nextStart;
    VpnKeysProvider next(nextStart);
    QCOMPARE(titles(next), (QStringList{"One", "Two"}));
}

void TstVpnKeysProvider::readOnAWorker_data()
{
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QStringList>("titlesAfter");
    QTest::addColumn<bool>("saved");
    const QString two = listText({makeKey(QStringLiteral("One"), kLinkA), makeKey(QStringLiteral("Two"), kLinkB)});
    QTest::newRow("stored keys") << two << false << QStringList{"One", "Two", "Added"} << true;
    QTest::newRow("memory runs out") << two << true << QStringList{"Added"} << false;
    QTest::newRow("not an array") << QStringLiteral("{\"a\":1}") << false << QStringList{"Added"} << true;
}

void TstVpnKeysProvider::readOnAWorker()
{
    // The client's store reads the list on a worker thread: until it has,
    // the store saves nothing; a key added meanwhile is kept after the
    // stored keys, whenever the read ends.
    QFETCH(QString, storedText);
    QFETCH(bool, throws);
    QFETCH(QStringList, titlesAfter);
    QFETCH(bool, saved);
    QVERIFY(prefs->setString(VpnKeysProvider::kStorageKey, storedText).ok());
    prefs.reopen();
    const VpnKeyPtr added = makeKey(QStringLiteral("Added"), kLinkB);

    g_failRecordAfter = throws ? 1 : -1;
    VpnKeysProvider p(*prefs, VpnKeyNew::kRequestTimeout, nullptr, VpnKeysProvider::Reading::onWorker);
    QVERIFY(p.addKey(added));
    QTRY_VERIFY(p.isLoaded());
    g_failRecordAfter = -1;
    QCOMPARE(titles(p), titlesAfter);
    p.flush();
    if (saved) {
        QCOMPARE(storedOnDisk(), std::optional(listText(p.vpnKeys())));
    } else {
        QCOMPARE(storedOnDisk(), std::optional(storedText));
        QVERIFY(test::logFileText().contains(QStringLiteral("The stored keys could not be loaded")));
    }
    // An unreadable list was kept aside before the save replaced it.
    QCOMPARE(keptAside(VpnKeysProvider::kStorageKey).size(), storedText.startsWith(u'{') ? 1 : 0);
}

void TstVpnKeysProvider::destroyedWhileReadingOnAWorker()
{
    // The store goes (the end of the run) while the worker still reads a
    // long list; the loop then turns again (the drain at exit): the read's
    // end must not touch the store that is gone.
    std::vector<VpnKeyPtr> many;
    for (int i = 0; i < 4000; ++i)
        many.push_back(makeKey(QString::number(i), kLinkA));
    QVERIFY(prefs->setString(VpnKeysProvider::kStorageKey, listText(many)).ok());
    prefs.reopen();
    (void)prefs->isReadOnly(); // the store is read before the key store is made
    auto *p = new VpnKeysProvider(*prefs, VpnKeyNew::kRequestTimeout, nullptr, VpnKeysProvider::Reading::onWorker);
    QVERIFY(!p->isLoaded());
    delete p;
    // Memory where the store was, reused before the read ends.
    std::vector<std::unique_ptr<char[]>> reuse;
    for (int i = 0; i < 64; ++i) {
        reuse.emplace_back(new char[sizeof(VpnKeysProvider)]);
        std::memset(reuse.back().get(), 0x5a, sizeof(VpnKeysProvider));
    }
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    for (const auto &r : reuse)
        for (std::size_t i = 0; i < sizeof(VpnKeysProvider); ++i)
            QCOMPARE(r[i], char(0x5a));
}

void TstVpnKeysProvider::subscriptionAddedWhileReadingKeptOnce()
{
    // A subscription added while the list is read on a worker is kept once,
    // as the stored key, whether the read ended before the addition or not.
    const QString link = QStringLiteral("https://sub.example/list");
    QVERIFY(prefs->setString(VpnKeysProvider::kStorageKey, listText({makeKey(QStringLiteral("Stored"), kLinkA, link)})).ok());
    prefs.reopen();
    const VpnKeyPtr again = makeKey(QStringLiteral("Again"), kLinkB, link);
    const VpnKeyPtr other = makeKey(QStringLiteral("Other"), kLinkB, QStringLiteral("https://sub.example/other"));
    VpnKeysProvider p(*prefs, VpnKeyNew::kRequestTimeout, nullptr, VpnKeysProvider::Reading::onWorker);
    p.addKey(again);
    QVERIFY(p.addKey(other));
    QTRY_VERIFY(p.isLoaded());
    QCOMPARE(titles(p), (QStringList{"Stored", "Other"}));
    p.flush();
    QCOMPARE(storedOnDisk(), std::optional(listText(p.vpnKeys())));
}

void TstVpnKeysProvider::failedSaveToldAndKeptForTheNext()
{
    // A save that fails is told with the system's reason; the keys stay in
    // memory, and the next save that succeeds writes all of them.
    const VpnKeyPtr first = makeKey(QStringLiteral("First"), kLinkA);
    {
        VpnKeysProvider p(*prefs);
        QVERIFY(p.addKey(first));
        QVERIFY(p.saveNow().ok());
    }
    prefs.reopen();
    const QByteArray before = fileText(Preferences::filePath());
    ImmutableFile immutable(Preferences::filePath());
    if (!immutable.isSet())
        QSKIP("this file system has no immutable files");

    VpnKeysProvider p(*prefs, VpnKeyNew::kRequestTimeout, nullptr, VpnKeysProvider::Reading::onWorker);
    QTRY_VERIFY(p.isLoaded());
    QSignalSpy failed(&p, &VpnKeysProvider::saveFailed);
    QCOMPARE(p.saveFailure(), QStringLiteral("Operation not permitted")); // told at load
    const VpnKeyPtr second = makeKey(QStringLiteral("Second"), kLinkB);
    QVERIFY(p.addKey(second));
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Operation not permitted"));
    QVERIFY(!p.isSaving());
    QCOMPARE(fileText(Preferences::filePath()), before);
    QCOMPARE(titles(p), (QStringList{"First", "Second"}));

    immutable.release();
    const VpnKeyPtr third = makeKey(QStringLiteral("Third"), kLinkB);
    QVERIFY(p.addKey(third));
    QTRY_VERIFY(!p.isSaving());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(storedOnDisk(), std::optional(listText({first, second, third})));
}

void TstVpnKeysProvider::unwritableStoreToldAtLoad_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("read-only file") << false;
    QTest::newRow("read-only folder") << true;
}

void TstVpnKeysProvider::unwritableStoreToldAtLoad()
{
    // Told before the user changes anything. The superuser passes mode
    // bits: there a read-only mount of the folder plays the part.
    QFETCH(bool, folder);
    const bool root = ::geteuid() == 0;
    const QString dir = QFileInfo(Preferences::filePath()).absolutePath();
    QDir().mkpath(dir);
    QProcess mount;
    if (root) {
        if (!folder)
            QSKIP("the superuser writes a read-only file; the immutable file stands for it (failedSaveToldAndKeptForTheNext)");
        mount.start(QStringLiteral("mount"), {QStringLiteral("--bind"), QStringLiteral("-o"), QStringLiteral("ro"), dir, dir});
        if (!mount.waitForFinished(30000) || mount.exitCode() != 0)
            QSKIP("mounting is not allowed here");
    }
    {
        VpnKeysProvider p(*prefs);
        QVERIFY(p.addKey(makeKey(QStringLiteral("A"), kLinkA)));
        QVERIFY(p.saveNow().ok() || root);
    }
    const auto restore = qScopeGuard([&] {
        if (root) {
            QProcess::execute(QStringLiteral("umount"), {dir});
        } else {
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile::setPermissions(Preferences::filePath(), QFile::ReadOwner | QFile::WriteOwner);
        }
    });
    if (!root)
        QVERIFY(QFile::setPermissions(folder ? dir : Preferences::filePath(),
                                      folder ? (QFile::ReadOwner | QFile::ExeOwner) : QFile::ReadOwner));
    prefs.reopen();
    VpnKeysProvider p(*prefs);
    QVERIFY(p.isLoaded());
    QCOMPARE(p.saveFailure(), root ? QStringLiteral("Read-only file system") : QStringLiteral("Permission denied"));
}

void TstVpnKeysProvider::loadingWaitsForTheStore()
{
    // Another process holds the store: nothing is read or written until it
    // is this one's, then the file as that process left it is loaded.
    VpnKeysProvider p(*prefs, VpnKeyNew::kRequestTimeout, nullptr, VpnKeysProvider::Reading::atOnce,
                      VpnKeysProvider::Access::readWrite, VpnKeysProvider::Start::whenStoreAvailable);
    QVERIFY(p.isWaitingForStore());
    QVERIFY(!p.isLoaded());
    const VpnKeyPtr added = makeKey(QStringLiteral("Added meanwhile"), kLinkB);
    QVERIFY(p.addKey(added));
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(Preferences::filePath()));

    const VpnKeyPtr other = makeKey(QStringLiteral("From the other process"), kLinkA);
    QJsonObject file;
    file.insert(VpnKeysProvider::kStorageKey, listText({other}));
    QFile f(Preferences::filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(file).toJson());
    f.close();
    prefs->reload();

    QSignalSpy changed(&p, &VpnKeysProvider::changed);
    p.storeAvailable();
    QVERIFY(!p.isWaitingForStore());
    QVERIFY(p.isLoaded());
    QCOMPARE(titles(p), (QStringList{"From the other process", "Added meanwhile"}));
    QVERIFY(changed.size() >= 1);
    QTRY_COMPARE(storedOnDisk(), std::optional(listText({other, added})));
}

void TstVpnKeysProvider::readerWritesNothing()
{
    // A reader migrates legacy keys in memory and leaves the file as it was.
    prefs->setString(VpnKeysProvider::kLegacyStorageKey, QStringLiteral("[%1]").arg(legacyKey(QStringLiteral("Old"), kLinkA)));
    const QByteArray before = fileText(Preferences::filePath());
    prefs.reopen();
    {
        VpnKeysProvider p(*prefs, VpnKeyNew::kRequestTimeout, nullptr, VpnKeysProvider::Reading::atOnce,
                          VpnKeysProvider::Access::readOnly);
        QTRY_VERIFY(p.isLoaded());
        QCOMPARE(titles(p), QStringList{"Old"});
        QVERIFY(p.saveFailure().isEmpty());
        QCoreApplication::processEvents();
    }
    QCOMPARE(fileText(Preferences::filePath()), before);
}

TOVRA_TEST_MAIN(TstVpnKeysProvider)
#include "tst_vpn_keys_provider.moc"
