// tovravpn-cli parse, import and keys, run as a real child process in a
// temporary installation folder whose settings point at the fake service.
#include "test_support.h"

#include "core/preferences.h"
#include "core/single_instance.h"
#include "fake_service.h"
#include "keys/vpn_keys_provider.h"

#include <QElapsedTimer>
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

#include <signal.h>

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

private:
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run cli(const QStringList &args, const QByteArray &input = QByteArray());
    void writeSettings();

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
    const VpnKeyPtr own = QCoro::waitFor(VpnKeyNew::extractFrom(text));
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
    Preferences::resetForTesting();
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
    QVERIFY(!Preferences::getInstance().getString(VpnKeysProvider::kStorageKey));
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
    Preferences::resetForTesting();
    QCOMPARE(Preferences::getInstance().getString(VpnKeysProvider::kStorageKey),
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

TOVRA_TEST_MAIN(TstCliKeys)
#include "tst_cli_keys.moc"
