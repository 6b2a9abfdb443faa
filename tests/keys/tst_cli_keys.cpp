// tovravpn-cli parse, import and keys, run as a real child process in a
// temporary installation folder whose settings point at the fake service.
#include "stored_keys_fixture.h"
#include "test_support.h"

#include "core/preferences.h"
#include "core/single_instance.h"
#include "fake_service.h"
#include "keys/vpn_keys_provider.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUuid>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <atomic>
#include <memory>
#include <thread>

#include <QScopeGuard>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using namespace tovra;
using namespace tovra::fake;

class TstCliKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void parse_data();
    void parse();
    void parseInvalid();
    void usageErrors_data();
    void usageErrors();
    void import_data();
    void import();
    void importNothingUsable();
    void importSubscriptionWithTheRefreshedDomains();
    void keysCommands();
    void keysAddRefusesAStoredSubscription();
    void writingRefusedWhileTheClientRuns();
    void secondClientStartBringsTheFirstForward();
    void killedWhileAddingKeysLosesNothing();
    void killedWhileMigratingLosesNoLegacyKey();
    void readingMigratesNothingOnDisk();
    void failedSaveEndsTheCommandWithTheReason_data();
    void failedSaveEndsTheCommandWithTheReason();
    void subscriptionFetchDoesNotHoldTheStore();
    void parallelWritersSerialise();
    void migrationFetchDoesNotHoldTheStore();

private:
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run cli(const QStringList &args, const QByteArray &input = QByteArray());
    void writeSettings();
    // A store holding `stored` keys under "vpn-keys-new" and three legacy
    // keys under "Vpn-keys" (a link, a base64 text behind an unusable
    // access text, a subscription of the fake service), titled "Legacy 1"
    // to "Legacy 3".
    QByteArray legacyStore(int stored, QSet<QString> *storedIds);
    // How many requests the fake service has had for `path`.
    qsizetype requestsFor(const QString &path) const;

    FakeService m_fake;
    QTemporaryDir m_installDir;
};

namespace {

const QString kLinkA = QStringLiteral(
    "vless://0a0a0a0a-1111-4222-8333-444444444444@a.example:443?security=reality&sni=s&pbk=P&sid=1&fp=chrome&type=tcp#Germany 1");
const QString kLinkB =
    QStringLiteral("vless://0b0b0b0b-1111-4222-8333-444444444444@b.example:8443?security=tls&type=ws#Netherlands 2 [cdn]");
const QString kLinkC = QStringLiteral("vless://0c0c0c0c-1111-4222-8333-444444444444@[2001:db8::5]:2053?security=reality&sni=s&"
                                      "pbk=P&sid=&fp=safari&type=xhttp&mode=auto&path=%2Fx&alpn=h2,http/1.1&fragment=1-3,10,5&"
                                      "muxConcurrency=4&flow=xtls-rprx-vision#Hong Kong 7");

QString b64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QJsonArray toArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

// The key's stored form as the program must print it: our own import of the
// same text, with the printed key's id and entry tags (both random).
QByteArray expectedKeyOutput(const QString &text, const QByteArray &printed)
{
    const VpnKeyPtr shown = VpnKeyNew::fromJson(OrderedJson::parse(printed.toStdString(), nullptr, false));
    const VpnKeyPtr own = QCoro::waitFor(VpnKeyNew::extractFrom(text, KeySources()));
    if (!shown || !own || shown->vlessStatics.size() != own->vlessStatics.size())
        return "(keys differ)";
    own->id = shown->id;
    own->title = shown->title;
    own->subscriptionLink = shown->subscriptionLink;
    for (size_t i = 0; i < own->vlessStatics.size(); ++i)
        own->vlessStatics[i]->tag = shown->vlessStatics[i]->tag;
    return QByteArray::fromStdString(own->toJson().dump()) + '\n';
}

} // namespace

void TstCliKeys::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli")));
    QVERIFY2(m_fake.start(), qPrintable(m_fake.errorString()));
    QVERIFY(m_installDir.isValid());
    writeSettings();
}

void TstCliKeys::init()
{
    m_fake.clearScripts();
    m_fake.clearRequests();
    m_fake.scriptAllMirrors("POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":["tovra.test"]})"));
    QFile::remove(Preferences::filePath());
}

void TstCliKeys::writeSettings()
{
    const Settings s = m_fake.settings();
    QJsonObject o;
    o.insert(QStringLiteral("apiBaseUrls"), toArray(s.apiBaseUrls));
    o.insert(QStringLiteral("listAccessCode"), s.listAccessCode);
    o.insert(QStringLiteral("transferAccessCode"), s.transferAccessCode);
    o.insert(QStringLiteral("adminApiBaseUrl"), s.adminApiBaseUrl);
    o.insert(QStringLiteral("adminSecret"), s.adminSecret);
    o.insert(QStringLiteral("subscriptionMirrorHosts"), toArray(s.subscriptionMirrorHosts));
    o.insert(QStringLiteral("extraCaFiles"), toArray(s.extraCaFiles));
    QFile f(m_installDir.filePath(QStringLiteral("settings.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(o).toJson());
}

TstCliKeys::Run TstCliKeys::cli(const QStringList &args, const QByteArray &input)
{
    // The fake service answers on this event loop, so wait without blocking it.
    QProcess process;
    process.setWorkingDirectory(m_installDir.path());
    QEventLoop loop;
    connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli"), args);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    loop.exec();
    Run r;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

void TstCliKeys::parse_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("reality") << kLinkA;
    QTest::newRow("tls ws with a tag") << kLinkB;
    QTest::newRow("every parameter") << kLinkC;
    QTest::newRow("no fragment, no port") << QStringLiteral("vless://u@H.example?security=tls&type=grpc");
}

void TstCliKeys::parse()
{
    QFETCH(QString, link);
    const Run r = cli({QStringLiteral("parse"), link});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    const VlessStaticPtr printed = VlessStaticNew::fromJson(OrderedJson::parse(r.out.toStdString(), nullptr, false));
    QVERIFY2(printed, r.out.constData());
    const VlessStaticPtr own = VlessStaticNew::fromStaticLink(link);
    own->tag = printed->tag;
    QCOMPARE(r.out, QByteArray::fromStdString(own->toJson().dump()) + '\n');
    QVERIFY(m_fake.requests().isEmpty());
}

void TstCliKeys::parseInvalid()
{
    const Run r = cli({QStringLiteral("parse"), QStringLiteral("vless://u@h:1?security=reality&type=tcp")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err, QByteArray("invalid link\n"));
}

void TstCliKeys::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("unknown command") << QStringList{"connect-now"};
    QTest::newRow("parse without link") << QStringList{"parse"};
    QTest::newRow("import with two texts") << QStringList{"import", "a", "b"};
    QTest::newRow("keys without action") << QStringList{"keys"};
    QTest::newRow("keys show without id") << QStringList{"keys", "show"};
    QTest::newRow("keys add without title value") << QStringList{"keys", "add", "x", "--title"};
}

void TstCliKeys::usageErrors()
{
    QFETCH(QStringList, args);
    const Run r = cli(args);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.err.endsWith('\n'));
    QVERIFY2(r.err.contains("usage: "), r.err.constData());
}

void TstCliKeys::import_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("stdinput");
    QTest::newRow("links") << kLinkA + "\n" + kLinkB << false;
    QTest::newRow("base64") << b64(kLinkC + "\n" + kLinkA) << false;
    QTest::newRow("base64 from standard input") << b64(kLinkB) << true;
    QTest::newRow("links from standard input") << kLinkA + "\n" + kLinkC + "\n" << true;
}

void TstCliKeys::import()
{
    QFETCH(QString, text);
    QFETCH(bool, stdinput);
    const Run r =
        stdinput ? cli({QStringLiteral("import"), QStringLiteral("-")}, text.toUtf8()) : cli({QStringLiteral("import"), text});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, expectedKeyOutput(text, r.out));
    // An import only prints: nothing is stored.
    QVERIFY(!Preferences().getString(VpnKeysProvider::kStorageKey));
}

void TstCliKeys::importNothingUsable()
{
    for (const QString &text : {QStringLiteral("hello"), b64(kLinkA) + "\n", QString()}) {
        const Run r = cli({QStringLiteral("import"), text});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, QByteArray("no usable key\n"));
    }
}

void TstCliKeys::importSubscriptionWithTheRefreshedDomains()
{
    // The refreshed list names tovra.test: the service's link goes through
    // the mirrors, a foreign one is fetched as typed.
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", QStringLiteral("/sub/cli"), Reply::json(200, b64(kLinkA).toLatin1()));
    m_fake.script(QStringLiteral("127.0.0.9"), "GET", QStringLiteral("/theirs"), Reply::json(200, (kLinkB + "\n").toUtf8()));
    const QString own = QStringLiteral("https://sub.tovra.test:%1/sub/cli").arg(m_fake.subscriptionPort());
    const QString foreign = QStringLiteral("https://127.0.0.9:%1/theirs").arg(m_fake.subscriptionPort());

    Run r = cli({QStringLiteral("import"), own});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QByteArray("\"subscriptionLink\":\"") + own.toUtf8() + '"'), r.out.constData());
    r = cli({QStringLiteral("import"), foreign});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QByteArray("\"subscriptionLink\":\"") + foreign.toUtf8() + '"'), r.out.constData());

    QStringList asked;
    for (const Request &req : m_fake.requests())
        asked << req.listener;
    QCOMPARE(asked, (QStringList{"api0", "127.0.0.2", "api0", "127.0.0.9"}));
    QVERIFY2(m_fake.unexpected().isEmpty(), qPrintable(m_fake.unexpected().join('\n')));
}

void TstCliKeys::keysCommands()
{
    Run r = cli({QStringLiteral("keys"), QStringLiteral("list")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("[]\n"));

    r = cli({QStringLiteral("keys"), QStringLiteral("add"), kLinkA + "\n" + kLinkB, QStringLiteral("--title"),
             QStringLiteral("Work laptop")});
    QCOMPARE(r.exitCode, 0);
    const VpnKeyPtr added = VpnKeyNew::fromJson(OrderedJson::parse(r.out.toStdString(), nullptr, false));
    QVERIFY(added);
    QCOMPARE(added->title, QStringLiteral("Work laptop"));
    const QByteArray addedJson = r.out.trimmed();

    // The client's key store holds it, in its stored form.
    QCOMPARE(Preferences().getString(VpnKeysProvider::kStorageKey),
             std::optional(QStringLiteral("[%1]").arg(QString::fromUtf8(addedJson))));

    r = cli({QStringLiteral("keys"), QStringLiteral("add"), QStringLiteral("-")}, b64(kLinkC).toUtf8());
    QCOMPARE(r.exitCode, 0);
    const QByteArray secondJson = r.out.trimmed();

    r = cli({QStringLiteral("keys"), QStringLiteral("list")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, "[" + addedJson + "," + secondJson + "]\n");

    r = cli({QStringLiteral("keys"), QStringLiteral("show"), added->id});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, addedJson + "\n");

    r = cli({QStringLiteral("keys"), QStringLiteral("remove"), added->id});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, addedJson + "\n");

    r = cli({QStringLiteral("keys"), QStringLiteral("show"), added->id});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, "no key with id " + added->id.toUtf8() + "\n");

    r = cli({QStringLiteral("keys"), QStringLiteral("list")});
    QCOMPARE(r.out, "[" + secondJson + "]\n");
}

void TstCliKeys::keysAddRefusesAStoredSubscription()
{
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", QStringLiteral("/sub/dup"), Reply::json(200, b64(kLinkA).toLatin1()));
    const QString link = QStringLiteral("https://sub.tovra.test:%1/sub/dup").arg(m_fake.subscriptionPort());
    Run r = cli({QStringLiteral("keys"), QStringLiteral("add"), link, QStringLiteral("--title"), QStringLiteral("Sub")});
    QCOMPARE(r.exitCode, 0);
    r = cli({QStringLiteral("keys"), QStringLiteral("add"), link});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QByteArray("a key with this subscription link is already stored\n"));
    r = cli({QStringLiteral("keys"), QStringLiteral("list")});
    QCOMPARE(OrderedJson::parse(r.out.toStdString()).size(), 1u);
}

void TstCliKeys::writingRefusedWhileTheClientRuns()
{
    Run r = cli({QStringLiteral("keys"), QStringLiteral("add"), kLinkA, QStringLiteral("--title"), QStringLiteral("A")});
    QCOMPARE(r.exitCode, 0);
    const QByteArray before = [] {
        QFile f(Preferences::filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    {
        // This test process plays the running client.
        SingleInstance client;
        QCOMPARE(client.claim(), SingleInstance::Claim::primary);
        for (const QStringList &args : {QStringList{QStringLiteral("keys"), QStringLiteral("add"), kLinkB},
                                        QStringList{QStringLiteral("keys"), QStringLiteral("remove"), QStringLiteral("any")}}) {
            r = cli(args);
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains("client is running") && r.err.contains("quit it first"), r.err.constData());
        }
        QFile f(Preferences::filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before); // untouched
        // Reading goes on.
        r = cli({QStringLiteral("keys"), QStringLiteral("list")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(OrderedJson::parse(r.out.toStdString()).size(), 1u);
    }
    // The client has ended: writing works again.
    r = cli({QStringLiteral("keys"), QStringLiteral("add"), kLinkB});
    QCOMPARE(r.exitCode, 0);
    r = cli({QStringLiteral("keys"), QStringLiteral("list")});
    QCOMPARE(OrderedJson::parse(r.out.toStdString()).size(), 2u);
}

void TstCliKeys::secondClientStartBringsTheFirstForward()
{
    // A later start runs elsewhere (here: another thread) while the first
    // client answers on its event loop.
    const auto laterStart = [](int waitMs) {
        auto result = std::make_shared<std::atomic<int>>(-1); // -1 while waiting
        std::thread([result, waitMs] {
            SingleInstance later;
            result->store(int(later.claim(waitMs)));
        }).detach();
        return result;
    };

    auto first = std::make_unique<SingleInstance>();
    QCOMPARE(first->claim(), SingleInstance::Claim::primary);
    QSignalSpy forward(first.get(), &SingleInstance::activationRequested);
    auto second = laterStart(3000);
    QTRY_VERIFY(second->load() >= 0);
    QCOMPARE(second->load(), int(SingleInstance::Claim::activated));
    QCOMPARE(forward.size(), 1);

    // A client that is ending does not come forward: the later start waits
    // for the store and runs once the first has gone.
    first->setAcceptsActivation([] { return false; });
    auto third = laterStart(8000);
    QTest::qWait(1500);
    QCOMPARE(third->load(), -1);
    first.reset();
    QTRY_VERIFY_WITH_TIMEOUT(third->load() >= 0, 20000);
    QCOMPARE(third->load(), int(SingleInstance::Claim::primary));
    QCOMPARE(forward.size(), 1);
}

void TstCliKeys::killedWhileAddingKeysLosesNothing()
{
    // The command adding keys is killed (SIGKILL) at random moments of its
    // run, saves included. After every kill the store reads as a whole and
    // holds every key whose command completed.
    QRandomGenerator random(20261215);
    QSet<QString> completed;
    int kills = 0;
    int runs = 0;
    // How long one command takes here, from one run to its end.
    QElapsedTimer first;
    first.start();
    QCOMPARE(cli({QStringLiteral("keys"), QStringLiteral("add"), kLinkA}).exitCode, 0);
    qint64 typicalMs = first.elapsed();
    completed.insert(QString::fromStdString(
        OrderedJson::parse(cli({QStringLiteral("keys"), QStringLiteral("list")}).out.toStdString())[0]["id"].get<std::string>()));
    while (kills < 200) {
        ++runs;
        QVERIFY2(runs < 2000, "too few kills landed");
        const QString link = QStringLiteral("vless://%1@k%2.example:443?security=tls&type=tcp#Key %2")
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                                 .arg(runs);
        QProcess process;
        process.setWorkingDirectory(m_installDir.path());
        QElapsedTimer clock;
        clock.start();
        qint64 endedAt = -1;
        connect(&process, &QProcess::finished, &process, [&] { endedAt = clock.elapsed(); });
        process.start(QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli"), {QStringLiteral("keys"), QStringLiteral("add"), link});
        QVERIFY(process.waitForStarted(20000));
        // Mostly late in the run, where the save is.
        const int killAt = int(typicalMs / 2 + random.bounded(int(typicalMs * 8 / 10) + 1));
        QTest::qWait(killAt); // the fake service answers on this event loop
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGKILL);
            ++kills;
        }
        if (process.state() != QProcess::NotRunning)
            QVERIFY(process.waitForFinished(60000));
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
            const QByteArray out = process.readAllStandardOutput();
            const auto printed = OrderedJson::parse(out.toStdString(), nullptr, false);
            QVERIFY(printed.is_object());
            completed.insert(QString::fromStdString(printed["id"].get<std::string>()));
            if (endedAt > 0)
                typicalMs = (typicalMs * 3 + endedAt) / 4;
        }

        // The store file as any reader sees it now.
        QFile f(Preferences::filePath());
        if (!f.exists()) {
            QVERIFY(completed.isEmpty());
            continue;
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable(error.errorString()));
        QSet<QString> stored;
        const QString list = doc.object().value(QStringLiteral("vpn-keys-new")).toString();
        if (!list.isEmpty()) {
            const QJsonDocument keys = QJsonDocument::fromJson(list.toUtf8(), &error);
            QVERIFY2(error.error == QJsonParseError::NoError && keys.isArray(), qPrintable(error.errorString()));
            for (const QJsonValue &k : keys.array())
                stored.insert(k.toObject().value(QStringLiteral("id")).toString());
        }
        QVERIFY2(stored.contains(completed), qPrintable(QStringLiteral("after run %1").arg(runs)));
    }
    QVERIFY(Preferences::damagedCopies().isEmpty());
    qInfo("%d runs, %d killed, %d completed", runs, kills, int(completed.size()));
    QVERIFY(!completed.isEmpty());
}

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The titles and ids of the keys stored under "vpn-keys-new" in a store's text.
struct StoredKeys {
    bool readable = false;
    std::optional<QString> legacy;
    QStringList titles;
    QSet<QString> ids;
};

StoredKeys storedKeys(const QByteArray &storeText)
{
    StoredKeys out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(storeText, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return out;
    const QJsonObject store = doc.object();
    if (store.contains(QStringLiteral("Vpn-keys")))
        out.legacy = store.value(QStringLiteral("Vpn-keys")).toString();
    const QString list = store.value(QStringLiteral("vpn-keys-new")).toString();
    if (!list.isEmpty()) {
        const QJsonDocument keys = QJsonDocument::fromJson(list.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !keys.isArray())
            return out;
        for (const QJsonValue &k : keys.array()) {
            out.titles << k.toObject().value(QStringLiteral("title")).toString();
            out.ids.insert(k.toObject().value(QStringLiteral("id")).toString());
        }
    }
    out.readable = true;
    return out;
}

const QStringList kLegacyTitles = {QStringLiteral("Legacy 1"), QStringLiteral("Legacy 2"), QStringLiteral("Legacy 3")};

bool runAsRoot()
{
    return ::geteuid() == 0;
}

// Runs a system tool (mount, chattr); its error output when it fails.
QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError()).trimmed() +
               p.errorString();
    return QString();
}

} // namespace

qsizetype TstCliKeys::requestsFor(const QString &path) const
{
    const QList<Request> seen = m_fake.requests();
    return std::count_if(seen.cbegin(), seen.cend(), [&path](const Request &req) { return req.path == path; });
}

QByteArray TstCliKeys::legacyStore(int stored, QSet<QString> *storedIds)
{
    const VpnKeyPtr model = QCoro::waitFor(VpnKeyNew::extractFrom(kLinkA, KeySources()));
    if (!model)
        return QByteArray();
    std::string list = "[";
    for (int i = 0; i < stored; ++i) {
        model->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        model->title = QStringLiteral("Stored %1").arg(i);
        storedIds->insert(model->id);
        if (i)
            list += ',';
        list += model->toJson().dump();
    }
    list += ']';
    const QString subscription = QStringLiteral("https://sub.tovra.test:%1/sub/legacy").arg(m_fake.subscriptionPort());
    QJsonArray legacy;
    legacy.append(QJsonObject{{"title", kLegacyTitles[0]}, {"access", kLinkB}});
    legacy.append(QJsonObject{{"title", kLegacyTitles[1]}, {"access", "not a key"}, {"base64", b64(kLinkC)}});
    legacy.append(QJsonObject{{"title", kLegacyTitles[2]}, {"access", subscription}});
    return test::preferenceFileWithLegacyKeys(QJsonDocument(legacy).toJson(QJsonDocument::Compact),
                                              QByteArray::fromStdString(list));
}

void TstCliKeys::killedWhileMigratingLosesNoLegacyKey()
{
    // A command that writes the store finds legacy keys beside a long list
    // and is killed (SIGKILL) at random moments of its run, the migration's
    // fetch and its one save included. After every kill the store holds
    // either the legacy list as it was, or every migrated key together with
    // every stored one: no legacy key is ever lost.
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", QStringLiteral("/sub/legacy"), Reply::json(200, b64(kLinkC).toLatin1()));
    QSet<QString> storedIds;
    const QByteArray initial = legacyStore(3000, &storedIds);
    QVERIFY(!initial.isEmpty());
    const QByteArray legacyText = storedKeys(initial).legacy.value_or(QString()).toUtf8();
    QRandomGenerator random(20270102);
    constexpr int kRuns = 100;
    int kills = 0;
    int lost = 0;
    int migrated = 0;
    qint64 typicalMs = -1;
    for (int run = 0; run < kRuns; ++run) {
        writeBytes(Preferences::filePath(), initial);
        QProcess process;
        process.setWorkingDirectory(m_installDir.path());
        QElapsedTimer clock;
        process.start(QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli"),
                      {QStringLiteral("keys"), QStringLiteral("add"), QStringLiteral("vless://%1@m%2.example:443?security=tls&type=tcp#M")
                                                                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                                                                           .arg(run)});
        QVERIFY(process.waitForStarted(5000));
        clock.start();
        if (typicalMs < 0) {
            // The first run shows how long a whole one takes here.
            QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
            typicalMs = clock.elapsed();
        } else {
            QTest::qWait(int(random.bounded(int(typicalMs * 11 / 10) + 1))); // the fake answers on this loop
            if (process.state() != QProcess::NotRunning) {
                ::kill(pid_t(process.processId()), SIGKILL);
                ++kills;
            }
            QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        }
        const StoredKeys after = storedKeys(fileBytes(Preferences::filePath()));
        QVERIFY2(after.readable, qPrintable(QStringLiteral("run %1").arg(run)));
        bool whole = false;
        if (after.legacy) {
            whole = after.legacy->toUtf8() == legacyText && after.ids.contains(storedIds);
        } else {
            ++migrated;
            whole = after.ids.contains(storedIds) && after.titles.mid(0, 3) == kLegacyTitles;
        }
        if (!whole)
            ++lost;
        QVERIFY2(whole, qPrintable(QStringLiteral("run %1: the legacy keys were lost").arg(run)));
    }
    qInfo("%d runs, %d killed, %d migrated, %d lost the legacy keys", kRuns, kills, migrated, lost);
    QVERIFY(kills > kRuns / 3);
    QVERIFY(Preferences::damagedCopies().isEmpty());
}

void TstCliKeys::readingMigratesNothingOnDisk()
{
    // Commands that only read show the migrated keys and leave the store's
    // file as it is: the process that holds the store migrates it.
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", QStringLiteral("/sub/legacy"), Reply::json(200, b64(kLinkC).toLatin1()));
    QSet<QString> storedIds;
    const QByteArray initial = legacyStore(2, &storedIds);
    writeBytes(Preferences::filePath(), initial);
    const QDir dir = QFileInfo(Preferences::filePath()).absoluteDir();
    const QStringList files = dir.entryList(QDir::Files);
    const Run r = cli({QStringLiteral("keys"), QStringLiteral("list")});
    QCOMPARE(r.exitCode, 0);
    const OrderedJson listed = OrderedJson::parse(r.out.toStdString());
    QCOMPARE(listed.size(), 5u);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(QString::fromStdString(listed[size_t(i)]["title"].get<std::string>()), kLegacyTitles[i]);
    QCOMPARE(fileBytes(Preferences::filePath()), initial);
    QCOMPARE(dir.entryList(QDir::Files), files);
}

void TstCliKeys::failedSaveEndsTheCommandWithTheReason_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << "full" << "No space left on device";
    QTest::newRow("immutable file") << "immutable" << "Operation not permitted";
    QTest::newRow("read-only folder") << "read-only" << (runAsRoot() ? "Read-only file system" : "Permission denied");
}

void TstCliKeys::failedSaveEndsTheCommandWithTheReason()
{
    // Every command that printed a key stored it; one that could not store
    // it ends with exit code 1 and the system's reason, and the store keeps
    // what it held.
    QFETCH(QString, store);
    QFETCH(QString, reason);
    const QString dir = QFileInfo(Preferences::filePath()).absolutePath();
    QDir().mkpath(dir);
    const bool onOwnMount = store != QLatin1String("immutable") && (store == QLatin1String("full") || runAsRoot());
    if (onOwnMount) {
        // A file system of 64 KiB of its own.
        if (!runAsRoot())
            QSKIP("mounting a small file system needs root");
        if (const QString e = runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                                QStringLiteral("size=64k,mode=0700"), QStringLiteral("tmpfs"), dir});
            !e.isEmpty())
            QSKIP(qPrintable(QStringLiteral("mounting is not allowed here: ") + e));
    }
    const auto restore = qScopeGuard([&] {
        if (store == QLatin1String("immutable"))
            runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), Preferences::filePath()});
        if (store == QLatin1String("read-only") && !runAsRoot())
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (onOwnMount)
            runTool(QStringLiteral("umount"), {dir});
        QFile::remove(Preferences::filePath());
    });

    QSet<QString> printed;
    auto addOne = [&](int n) {
        Run r = cli({QStringLiteral("keys"), QStringLiteral("add"),
                     QStringLiteral("vless://%1@f%2.example:443?security=tls&type=tcp#Full %2")
                         .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                         .arg(n),
                     QStringLiteral("--title"), QString(300, QLatin1Char('t'))});
        if (r.exitCode == 0)
            printed.insert(QString::fromStdString(OrderedJson::parse(r.out.toStdString())["id"].get<std::string>()));
        return r;
    };
    QCOMPARE(addOne(0).exitCode, 0);
    const QString firstId = *printed.begin();

    if (store == QLatin1String("immutable")) {
        if (const QString e = runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), Preferences::filePath()}); !e.isEmpty())
            QSKIP(qPrintable(QStringLiteral("this file system has no immutable files: ") + e));
    } else if (store == QLatin1String("read-only")) {
        if (runAsRoot())
            QCOMPARE(runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), dir}), QString());
        else
            QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    }

    Run failed;
    for (int n = 1; n < 1000 && failed.exitCode != 1; ++n) {
        const Run r = addOne(n);
        QVERIFY2(r.exitCode == 0 || r.exitCode == 1, r.err.constData());
        if (r.exitCode == 1)
            failed = r;
        // Every key printed so far is stored.
        QVERIFY(storedKeys(fileBytes(Preferences::filePath())).ids.contains(printed));
    }
    QCOMPARE(failed.exitCode, 1);
    QVERIFY2(failed.out.isEmpty(), failed.out.constData());
    QCOMPARE(failed.err, "the keys could not be saved: " + reason.toUtf8() + "\n");
    const QByteArray before = fileBytes(Preferences::filePath());
    if (store != QLatin1String("full")) {
        // Removing is refused the same way, and nothing changes.
        const Run r = cli({QStringLiteral("keys"), QStringLiteral("remove"), firstId});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "the keys could not be saved: " + reason.toUtf8() + "\n");
    }
    QCOMPARE(fileBytes(Preferences::filePath()), before);
    QCOMPARE(storedKeys(before).ids, printed);
}

void TstCliKeys::subscriptionFetchDoesNotHoldTheStore()
{
    // One command waits for a slow subscription; another adds a key
    // meanwhile and is not kept waiting for the store. The first then
    // stores its key beside the second's: it read the store once it had
    // its key, under the lock.
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", QStringLiteral("/sub/slow"),
                  Reply::json(200, b64(kLinkA).toLatin1(), 4000));
    const QString link = QStringLiteral("https://sub.tovra.test:%1/sub/slow").arg(m_fake.subscriptionPort());
    QProcess slow;
    slow.setWorkingDirectory(m_installDir.path());
    slow.start(QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli"), {QStringLiteral("keys"), QStringLiteral("add"), link});
    QVERIFY(slow.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(QStringLiteral("/sub/slow")) > 0, 30000);
    const Run quick = cli({QStringLiteral("keys"), QStringLiteral("add"), kLinkB});
    QCOMPARE(slow.state(), QProcess::Running); // still fetching
    QVERIFY2(quick.exitCode == 0, quick.err.constData());
    QTRY_VERIFY_WITH_TIMEOUT(slow.state() == QProcess::NotRunning, 60000);
    QVERIFY2(slow.exitCode() == 0, slow.readAllStandardError().constData());
    const Run r = cli({QStringLiteral("keys"), QStringLiteral("list")});
    const OrderedJson listed = OrderedJson::parse(r.out.toStdString());
    QCOMPARE(listed.size(), 2u);
    QVERIFY(listed[1]["subscriptionLink"] == link.toStdString());
}

void TstCliKeys::parallelWritersSerialise()
{
    // Eight commands add a key each at the same time: each reads the store
    // under the lock, so every key is kept.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 8; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(m_installDir.path());
        p->start(QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli"),
                 {QStringLiteral("keys"), QStringLiteral("add"),
                  QStringLiteral("vless://%1@p%2.example:443?security=tls&type=tcp#P %2")
                      .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                      .arg(i)});
        QVERIFY(p->waitForStarted(5000));
        writers.push_back(std::move(p));
    }
    QSet<QString> printed;
    for (const auto &p : writers) {
        QTRY_VERIFY_WITH_TIMEOUT(p->state() == QProcess::NotRunning, 60000); // the fake answers on this loop
        QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0, p->readAllStandardError().constData());
        printed.insert(QString::fromStdString(OrderedJson::parse(p->readAllStandardOutput().toStdString())["id"].get<std::string>()));
    }
    QCOMPARE(storedKeys(fileBytes(Preferences::filePath())).ids, printed);
}

void TstCliKeys::migrationFetchDoesNotHoldTheStore()
{
    // A command that writes finds legacy keys whose subscription answers
    // slowly: the store is free while it fetches, and its one save holds
    // the migrated keys, the stored ones and its own.
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", QStringLiteral("/sub/legacy"),
                  Reply::json(200, b64(kLinkC).toLatin1(), 3000));
    QSet<QString> storedIds;
    writeBytes(Preferences::filePath(), legacyStore(2, &storedIds));
    QProcess writer;
    writer.setWorkingDirectory(m_installDir.path());
    writer.start(QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli"), {QStringLiteral("keys"), QStringLiteral("add"), kLinkA});
    QVERIFY(writer.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(QStringLiteral("/sub/legacy")) > 0, 30000);
    {
        StoreLock other;
        QVERIFY(other.tryLock());
    }
    QCOMPARE(writer.state(), QProcess::Running);
    QTRY_VERIFY_WITH_TIMEOUT(writer.state() == QProcess::NotRunning, 60000);
    QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    const StoredKeys after = storedKeys(fileBytes(Preferences::filePath()));
    QVERIFY(!after.legacy);
    QCOMPARE(after.titles.mid(0, 3), kLegacyTitles);
    QCOMPARE(after.titles.size(), 6);
    QVERIFY(after.ids.contains(storedIds));
    // Fetched once: the migration under the lock took the keys fetched before it.
    QCOMPARE(requestsFor(QStringLiteral("/sub/legacy")), 1);
}

TOVRA_TEST_MAIN(TstCliKeys)
#include "tst_cli_keys.moc"
