// The QR key transfer against the fake service on loopback: every outcome of
// registration and polling, the foreign-key question, the user leaving the
// screen during each wait, and the transfer secret.
#include "test_store.h"
#include "test_support.h"

#include "backend/allowed_domains.h"
#include "backend/api.h"
#include "backend/network_requests.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "demo.h"
#include "fake_service.h"
#include "keys/qr_transfer.h"
#include "keys/vpn_keys_provider.h"
#include "qr_transfer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <qcoro/qcorotimer.h>

#include <memory>

Q_DECLARE_METATYPE(tovra::fake::Reply)

using namespace tovra;
using namespace tovra::fake;
using namespace std::chrono_literals;

namespace {

const QString kOwnLink = QStringLiteral("vless://0a0a0a0a-1111-4222-8333-444444444444@de1.tovra.test:443?security=tls&sni=de1."
                                        "tovra.test&type=tcp#Germany 1");
const QString kForeignLink =
    QStringLiteral("vless://0b0b0b0b-1111-4222-8333-444444444444@nl2.other.example:8443?security=tls&type=ws#Netherlands 2");
const QString kKeyName = QStringLiteral("Key from my phone");
constexpr std::chrono::milliseconds kShortPoll{200};

// The key API's race shortened: one poll gives up after 600 ms.
ApiLimits shortLimits()
{
    ApiLimits l;
    l.raceAttempt = 600ms;
    l.race = 600ms;
    return l;
}

// Stands in for the QR screen: records what the transfer does to it, in order.
class ScreenRecord {
public:
    bool shown = true;
    QStringList events; // "close", "error <key>", "confirm"
    bool confirmAnswer = false;
    std::chrono::milliseconds confirmTime{50};
    // Called while the warning is up (the user closes the screen meanwhile).
    std::function<void()> whileConfirming;

    QrTransferScreen hooks()
    {
        QrTransferScreen s;
        s.isShown = [this] { return shown; };
        s.close = [this] {
            events << QStringLiteral("close");
            shown = false;
        };
        s.showError = [this](const QString &key) { events << QStringLiteral("error ") + key; };
        s.confirmForeignKey = [this] { return confirm(); };
        return s;
    }

private:
    QCoro::Task<bool> confirm()
    {
        events << QStringLiteral("confirm");
        if (whileConfirming)
            whileConfirming();
        co_await QCoro::sleepFor(confirmTime);
        co_return confirmAnswer;
    }
};

QString secretOf(const Request &r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("qr_sec")).toString();
}

} // namespace

class TstQrTransfer : public QObject {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;
    std::unique_ptr<FakeService> m_service;
    // The run's registry of requests, fresh for each test.
    std::unique_ptr<NetworkRequests> m_requests;
    std::unique_ptr<Api> m_api;
    std::unique_ptr<AllowedDomains> m_allowed;
    std::unique_ptr<VpnKeysProvider> m_keys;
    ScreenRecord m_screen;

    int requestsTo(const QString &path) const
    {
        int n = 0;
        for (const Request &r : m_service->requests())
            n += r.path == path ? 1 : 0;
        return n;
    }
    int polls() const { return requestsTo(FakeService::kGetQrPath); }

    QrTransferOutcome run(std::chrono::milliseconds pollInterval = kShortPoll)
    {
        return QCoro::waitFor(runQrTransfer(*m_api, m_keys.get(),
                                            KeySources{m_service->settings().subscriptionMirrorHosts, m_allowed.get()},
                                            QStringLiteral("secret-1"), m_screen.hooks(), pollInterval));
    }

private slots:
    void init()
    {
        m_service = std::make_unique<FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        trustExtraCaFiles(m_service->settings().extraCaFiles);
        m_requests = std::make_unique<NetworkRequests>();
        m_api = std::make_unique<Api>(m_service->settings(), shortLimits(), m_requests.get());
        prefs->remove(VpnKeysProvider::kStorageKey);
        m_keys = std::make_unique<VpnKeysProvider>(*prefs);
        QTRY_VERIFY(m_keys->isLoaded());
        m_screen = ScreenRecord();
        m_allowed = std::make_unique<AllowedDomains>(m_service->settings());
        m_allowed->domains() = {QStringLiteral("tovra.test")};
        QFile::remove(test::logFilePath());
    }
    void cleanup()
    {
        const QStringList unexpected = QTest::currentTestFailed() ? QStringList() : m_service->unexpected();
        m_keys.reset();
        m_api.reset();
        m_service.reset();
        m_allowed.reset();
        QCOMPARE(unexpected, QStringList());
    }

    // 425 three times, then the key: four polls two seconds apart, each a
    // race over the three mirrors; the key is stored under the received name.
    void keyArrivesAfterThreePolls()
    {
        QrTransferScript script;
        script.pendingPolls = 3;
        script.handover = qrKeyReply(kOwnLink, kKeyName);
        scriptQrTransferAllMirrors(*m_service, script);
        QElapsedTimer clock;
        clock.start();
        // When each poll first reached a mirror: the next one goes out two
        // seconds after the answer, which comes after that.
        QList<qint64> pollTimes;
        QHash<QString, int> perMirror;
        connect(m_service.get(), &FakeService::requestReceived, this, [&](const Request &r) {
            if (r.path != FakeService::kGetQrPath)
                return;
            const int round = perMirror[r.listener]++;
            if (round == pollTimes.size())
                pollTimes << clock.elapsed();
        });

        QCOMPARE(run(kQrPollInterval), QrTransferOutcome::keyAdded);

        QCOMPARE(m_screen.events, QStringList{"close"});
        QCOMPARE(requestsTo(FakeService::kNewQrPath), 3);
        QTRY_COMPARE(polls(), 12); // four polls on each mirror
        QCOMPARE(pollTimes.size(), 4);
        for (int i = 1; i < pollTimes.size(); ++i) {
            const qint64 gap = pollTimes[i] - pollTimes[i - 1];
            QVERIFY2(gap >= 2000, qPrintable(QString::number(gap)));
        }
        for (const Request &r : m_service->requests())
            QCOMPARE(secretOf(r), QStringLiteral("secret-1"));
        QCOMPARE(m_keys->vpnKeys().size(), size_t(1));
        const VpnKeyPtr key = m_keys->vpnKeys().front();
        QCOMPARE(key->title, kKeyName);
        QCOMPARE(key->vlessStatics.size(), size_t(1));
        QCOMPARE(key->vlessStatics.front()->staticLink, kOwnLink);
        QVERIFY(!key->subscriptionLink);
        QCOMPARE(test::logFileText(), QString());
    }

    // The demo's transfer: a few polls, then the second demo key's
    // subscription link, which the key store receives as a key of its servers.
    void demoTransfer()
    {
        DemoOptions options;
        options.qrPendingPolls = 2;
        installDemo(*m_service, options);
        m_allowed->domains() = {kDemoSubscriptionDomain};

        QCOMPARE(run(), QrTransferOutcome::keyAdded);
        QCOMPARE(m_screen.events, QStringList{"close"});
        QCOMPARE(m_keys->vpnKeys().size(), size_t(1));
        const VpnKeyPtr key = m_keys->vpnKeys().front();
        QCOMPARE(key->title, kKeyName);
        QCOMPARE(key->subscriptionLink, std::optional<QString>(demoPhoneKeyLink(*m_service)));
        QCOMPARE(key->vlessStatics.size(), size_t(options.phoneServers.size()));
    }

    // Every answer that is not the key: the screen closes, then the error.
    void failures_data()
    {
        QTest::addColumn<Reply>("registration");
        QTest::addColumn<int>("pending");
        QTest::addColumn<Reply>("handover");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("polls");
        QTest::addColumn<QString>("logLine");

        const Reply ok = QrTransferScript().registration;
        const Reply key = qrKeyReply(kOwnLink, kKeyName);
        QTest::newRow("registration answered 500") << Reply::json(500, "{}") << 0 << key << "newQrConnectError" << 0 << "";
        QTest::newRow("registration answered 425") << Reply::json(425, "{}") << 0 << key << "newQrConnectError" << 0 << "";
        QTest::newRow("no mirror answers the registration") << silentReply() << 0 << key << "newQrConnectError" << 0 << "";
        QTest::newRow("404 to the first poll") << ok << 0 << Reply::json(404, "{}") << "newQrConnectError" << 3 << "";
        QTest::newRow("no answer to the third poll") << ok << 2 << silentReply() << "newQrConnectError" << 9 << "";
        QTest::newRow("200 without key_name")
            << ok << 1 << Reply::json(200, QJsonDocument(QJsonObject{{"key_value", kOwnLink}}).toJson()) << "newQrConnectError"
            << 6 << "Getting qr-connect error: \"key_name\" is missing or not a text..";
        QTest::newRow("200 with a number as key_value")
            << ok << 0 << Reply::json(200, R"({"key_value":5,"key_name":"x"})") << "newQrConnectError" << 3
            << "Getting qr-connect error: \"key_value\" is missing or not a text..";
        QTest::newRow("200 with a list") << ok << 0 << Reply::json(200, R"(["a"])") << "newQrConnectError" << 3
                                         << "Getting qr-connect error: the answer is not a JSON object..";
        QTest::newRow("200 with a key text that gives no key")
            << ok << 0 << qrKeyReply(QStringLiteral("vless://nothing-here.tovra.test"), kKeyName) << "invalidKey" << 3 << "";
    }
    void failures()
    {
        QFETCH(Reply, registration);
        QFETCH(int, pending);
        QFETCH(Reply, handover);
        QFETCH(QString, error);
        QFETCH(int, polls);
        QFETCH(QString, logLine);
        QrTransferScript script;
        script.registration = registration;
        script.pendingPolls = pending;
        script.handover = handover;
        scriptQrTransferAllMirrors(*m_service, script);

        const QrTransferOutcome expected = error == "invalidKey" ? QrTransferOutcome::invalidKey : QrTransferOutcome::failed;
        QCOMPARE(run(), expected);
        QCOMPARE(m_screen.events, (QStringList{"close", "error " + error}));
        // The race ends with the first answer; the other mirrors' requests
        // may still be on their way. Then nothing more comes.
        QTRY_COMPARE(requestsTo(FakeService::kNewQrPath), 3);
        QTRY_COMPARE(this->polls(), polls);
        QTest::qWait(2 * kShortPoll.count());
        QCOMPARE(this->polls(), polls);
        QVERIFY(m_keys->vpnKeys().empty());
        const QStringList lines = test::logFileText().split("\r\n", Qt::SkipEmptyParts);
        if (logLine.isEmpty()) {
            QCOMPARE(lines, QStringList());
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().endsWith(" Message: " + logLine), qPrintable(lines.first()));
            QVERIFY(!lines.first().contains("vless://"));
        }
    }

    // A key whose host is not on the allowed list is added only after the
    // user confirmed it; refused, the screen stays idle and nothing more is sent.
    void foreignKey_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("declined") << false;
        QTest::newRow("confirmed") << true;
    }
    void foreignKey()
    {
        QFETCH(bool, confirmed);
        QrTransferScript script;
        script.pendingPolls = 1;
        script.handover = qrKeyReply(kForeignLink, kKeyName);
        scriptQrTransferAllMirrors(*m_service, script);
        m_screen.confirmAnswer = confirmed;

        QCOMPARE(run(), confirmed ? QrTransferOutcome::keyAdded : QrTransferOutcome::declined);
        // The transfer has ended: only requests already on their way can
        // still land, and after them nothing comes.
        QTRY_COMPARE(polls(), 6);
        QTest::qWait(kShortPoll.count());
        QCOMPARE(polls(), 6);
        if (confirmed) {
            QCOMPARE(m_screen.events, (QStringList{"confirm", "close"}));
            QCOMPARE(m_keys->vpnKeys().size(), size_t(1));
            QCOMPARE(m_keys->vpnKeys().front()->title, kKeyName);
        } else {
            QCOMPARE(m_screen.events, QStringList{"confirm"});
            QVERIFY(m_screen.shown);
            QVERIFY(m_keys->vpnKeys().empty());
        }
    }

    // The user leaves the screen during a wait: the transfer ends there,
    // without another request, a dialog or a key.
    void userLeavesTheScreen_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("pending");
        QTest::addColumn<Reply>("handover");
        QTest::addColumn<int>("polls");
        const Reply slowKey = [] {
            Reply r = qrKeyReply(kOwnLink, kKeyName);
            r.delayMs = 300;
            return r;
        }();
        QTest::newRow("during the registration") << "registration" << 0 << qrKeyReply(kOwnLink, kKeyName) << 0;
        QTest::newRow("while a poll that brings the key is in flight") << "first poll" << 0 << slowKey << 3;
        QTest::newRow("while a poll that fails is in flight") << "first poll" << 0 << Reply::json(404, "{}", 300) << 3;
        QTest::newRow("during the pause after 425") << "after first 425" << 5 << qrKeyReply(kOwnLink, kKeyName) << 3;
        QTest::newRow("during the foreign-key warning") << "warning" << 0 << qrKeyReply(kForeignLink, kKeyName) << 3;
    }
    void userLeavesTheScreen()
    {
        QFETCH(QString, when);
        QFETCH(int, pending);
        QFETCH(Reply, handover);
        QFETCH(int, polls);
        QrTransferScript script;
        script.registration.delayMs = 300;
        script.pendingPolls = pending;
        script.handover = handover;
        scriptQrTransferAllMirrors(*m_service, script);
        m_screen.confirmAnswer = true;
        if (when == "warning")
            m_screen.whileConfirming = [this] { m_screen.shown = false; };
        connect(m_service.get(), &FakeService::requestReceived, this, [&](const Request &r) {
            if (r.listener != QLatin1String("api0"))
                return;
            if (when == "registration" && r.path == FakeService::kNewQrPath)
                m_screen.shown = false;
            if (when == "first poll" && r.path == FakeService::kGetQrPath)
                m_screen.shown = false;
            if (when == "after first 425" && r.path == FakeService::kGetQrPath)
                QTimer::singleShot(100, this, [this] { m_screen.shown = false; }); // the 425 has arrived by then
        });

        QCOMPARE(run(), QrTransferOutcome::abandoned);
        // The transfer has ended: only requests already on their way can
        // still land, and after them nothing comes.
        QTRY_COMPARE(this->polls(), polls);
        QTest::qWait(kShortPoll.count());
        QCOMPARE(this->polls(), polls);
        QCOMPARE(m_screen.events, when == "warning" ? QStringList{"confirm"} : QStringList());
        QVERIFY(m_keys->vpnKeys().empty());
        QCOMPARE(test::logFileText(), QString());
    }

    // The client ends during the pause after a 425: its network is closed and
    // the state object that owns the key API is destroyed while the screen is
    // still up. The transfer ends there, abandoned: the API is not used
    // again and nothing is shown.
    void endOfRunDuringThePause()
    {
        m_api = std::make_unique<Api>(m_service->settings(), Api::Limits(), m_requests.get()); // the usual limits: no poll gives up here
        QrTransferScript script;
        script.pendingPolls = 5;
        script.handover = qrKeyReply(kOwnLink, kKeyName);
        scriptQrTransferAllMirrors(*m_service, script);
        connect(m_service.get(), &FakeService::requestReceived, this, [&](const Request &r) {
            if (r.listener != QLatin1String("api0") || r.path != FakeService::kGetQrPath)
                return;
            QTimer::singleShot(750, this, [this] { // the 425 has arrived by then
                m_requests->closeAll();
                m_api.reset();
            });
        });

        const QrTransferOutcome outcome = run(1500ms);
        QCOMPARE(outcome, QrTransferOutcome::abandoned);
        QCOMPARE(polls(), 3); // one poll, on the three mirrors
        QCOMPARE(m_screen.events, QStringList());
        QVERIFY(m_keys->vpnKeys().empty());
    }

    // 128 lowercase hexadecimal digits of the SHA-512 of the three pieces;
    // a new secret every time.
    void transferSecret()
    {
        const QDateTime time(QDate(2026, 12, 15), QTime(9, 5, 7, 42));
        const QString text = transferSecretText(0.5, time, 0.0001234);
        QCOMPARE(text, QStringLiteral("0.52026-12-15T09:05:07.0420.0001234"));
        QCOMPARE(transferSecretText(0.1, time, 0.30000000000000004).right(19), QStringLiteral("0.30000000000000004"));

        // The digest as another SHA-512 implementation computes it.
        QProcess sha;
        sha.start(QStringLiteral("sha512sum"));
        QVERIFY(sha.waitForStarted());
        sha.write(text.toUtf8());
        sha.closeWriteChannel();
        QVERIFY(sha.waitForFinished());
        QCOMPARE(transferSecretDigest(text), QString::fromLatin1(sha.readAllStandardOutput().left(128)));

        const QRegularExpression form(QStringLiteral("^[0-9a-f]{128}$"));
        QSet<QString> seen;
        for (int i = 0; i < 100; ++i) {
            const QString secret = makeTransferSecret();
            QVERIFY2(form.match(secret).hasMatch(), qPrintable(secret));
            seen << secret;
        }
        QCOMPARE(seen.size(), 100);
    }
};

TOVRA_TEST_MAIN(TstQrTransfer)
#include "tst_qr_transfer.moc"
