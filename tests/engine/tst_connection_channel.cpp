// The control channel to the Xray core: the gRPC client itself, and the
// controller's reads of pings and of the balancer, the pins and the sorting,
// against one connection to the stand-in core kept for the whole program.

#include "test_peer.h"
#include "test_store.h"
#include "test_support.h"
#include "tst_connection_support.h"

#include "core/preferences.h"
#include "engine/xray_channel.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>

#include <QCoro/QCoroTask>

using namespace tovra;
using namespace tovra::test;
using namespace std::chrono_literals;

namespace {

// A result, awaited on the event loop, with the thread it arrived on.
template <typename T> QCoro::Task<std::pair<T, QThread *>> withThread(QCoro::Task<T> task)
{
    T value = co_await task;
    co_return std::pair<T, QThread *>(std::move(value), QThread::currentThread());
}

std::optional<QString> lastTag(Preferences &prefs)
{
    return prefs.getString(QStringLiteral("lastTag"));
}

} // namespace

class TstConnectionChannel : public QObject {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;

private:
    std::unique_ptr<ProbeServer> m_probe;
    std::unique_ptr<FourServers> m_servers;
    std::unique_ptr<ConnectionProvider> m_provider;
    VpnKeyPtr m_key;
    VlessStaticPtr m_amsterdam, m_berlin, m_cairo, m_dublin;

    ConnectionProvider &p() { return *m_provider; }

    // Entries as the titles show them, in the key's present order.
    QStringList order() const { return titles(*m_key); }

private slots:
    void initTestCase()
    {
        enterFreshInstallationDir();
        m_probe = std::make_unique<ProbeServer>(204);
        m_servers = std::make_unique<FourServers>();
        m_servers->servers.setProbeUrl(m_probe->url());
        m_amsterdam = makeEntry(QStringLiteral("Amsterdam"), m_servers->fast);
        m_berlin = makeEntry(QStringLiteral("Berlin"), m_servers->slow);
        m_cairo = makeEntry(QStringLiteral("Cairo"), m_servers->silent);
        m_dublin = makeEntry(QStringLiteral("Dublin"), fake::VlessServers::closedPort());
        m_key = makeKey(QStringLiteral("Channel key"), {m_dublin, m_cairo, m_berlin, m_amsterdam});

        ConnectionProvider::Options options;
        options.refreshInterval = 1h; // the tests run each read themselves
        options.probeUrl = m_probe->url();
        m_provider = std::make_unique<ConnectionProvider>(*prefs, options);
        p().changeConnectMode(ConnectMode::proxy);
        p().connect(m_key);
        QTRY_COMPARE_WITH_TIMEOUT(p().state(), ConnectionProviderState::connect, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_amsterdam->ping && m_berlin->ping && m_dublin->ping, 20000);
    }

    void cleanupTestCase()
    {
        m_provider.reset();
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000);
    }

    void cleanup()
    {
        // Back to the fixture's tags and order after tests that change them.
        QVERIFY(p().state() == ConnectionProviderState::connect);
        p().changeSortType(VlessSortType::byPing);
    }

    // ---- The gRPC client ----------------------------------------------------

    void answersArriveOnTheGuiThread()
    {
        auto channel = XrayChannel::create(QStringLiteral("127.0.0.1"), p().apiPort());
        QVERIFY(channel);
        const auto [answer, thread] = await(withThread(channel.value()->getOutboundStatus()));
        QVERIFY2(answer, qPrintable(answer.error()));
        QCOMPARE(thread, QCoreApplication::instance()->thread());
        QCOMPARE(channel.value()->pendingCalls(), 0);

        const auto info = await(channel.value()->getBalancerInfo(QStringLiteral("no-such-balancer")));
        QVERIFY(!info);
        QVERIFY2(info.error().contains(QLatin1String("NOT_FOUND")), qPrintable(info.error()));
    }

    void failuresAndShutdown()
    {
        // Nothing listens: the call fails instead of waiting.
        auto closed = XrayChannel::create(QStringLiteral("127.0.0.1"), fake::VlessServers::closedPort());
        QVERIFY(closed);
        const auto refused = await(closed.value()->getOutboundStatus());
        QVERIFY(!refused);
        QVERIFY2(refused.error().contains(QLatin1String("UNAVAILABLE")), qPrintable(refused.error()));

        // A peer that accepts and never answers: shutdown cancels the call,
        // whose awaiter resumes with the cancellation.
        QTcpServer mute; // accepts, reads nothing, answers nothing
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        const quint16 mutePort = mute.serverPort();
        auto hanging = XrayChannel::create(QStringLiteral("127.0.0.1"), mutePort);
        QVERIFY(hanging);
        bool done = false;
        Result<XrayChannel::OutboundStatusReply> outcome = Result<XrayChannel::OutboundStatusReply>::failure({});
        auto task = hanging.value()->getOutboundStatus().then([&](Result<XrayChannel::OutboundStatusReply> r) {
            outcome = std::move(r);
            done = true;
        });
        QTest::qWait(300);
        QVERIFY(!done);
        QCOMPARE(hanging.value()->pendingCalls(), 1);
        hanging.value()->shutdown();
        QTRY_VERIFY(done);
        QVERIFY(!outcome);
        QVERIFY2(outcome.error().contains(QLatin1String("CANCELLED")), qPrintable(outcome.error()));
        // Calls after the shutdown fail at once.
        QVERIFY(!await(hanging.value()->getBalancerInfo(ConnectionProvider::kBalancerTag)));

        // The channel object may go while a call waits.
        auto gone = XrayChannel::create(QStringLiteral("127.0.0.1"), mutePort);
        bool goneDone = false;
        auto goneTask = gone.value()->getOutboundStatus().then([&](auto) { goneDone = true; });
        QTest::qWait(100);
        gone.value().reset();
        QTRY_VERIFY(goneDone);
    }

    // ---- Pings ----------------------------------------------------------------

    // The shown latency is half the observatory's delay, rounded down; a failed
    // probe stays 99999999; a server without a status yet has none.
    void pingsAreHalfTheObservatoryDelay()
    {
        for (const VlessStaticPtr &e : m_key->vlessStatics)
            e->ping.reset();
        QCoro::waitFor(TestPeer::getPings(p()));
        auto channel = XrayChannel::create(QStringLiteral("127.0.0.1"), p().apiPort());
        const auto answer = await(channel.value()->getOutboundStatus());
        QVERIFY(answer);
        int checked = 0;
        for (const XrayOutboundStatus &status : answer.value().statuses) {
            const VlessStaticPtr e = [&]() -> VlessStaticPtr {
                for (const VlessStaticPtr &x : m_key->vlessStatics)
                    if (x->tag == status.outboundTag)
                        return x;
                return nullptr;
            }();
            QVERIFY(e);
            QVERIFY(e->ping);
            const qint64 delay = status.delay;
            QCOMPARE(qint64(*e->ping), delay == 99999999 ? delay : delay / 2);
            ++checked;
        }
        QVERIFY(checked >= 3);
        QCOMPARE(*m_dublin->ping, VlessStaticNew::kPingFailed);
        QVERIFY(*m_amsterdam->ping >= 90 && *m_amsterdam->ping < *m_berlin->ping);
    }

    // A status whose tag belongs to no server ends the walk; the statuses
    // before it keep their new values.
    void aStatusOfNoServerEndsTheWalk()
    {
        // The core reports in its outbound order: Dublin, Cairo (once its probe
        // has timed out), Berlin, Amsterdam.
        const QString dublinTag = m_dublin->tag;
        m_dublin->tag = QStringLiteral("renamed");
        for (const VlessStaticPtr &e : m_key->vlessStatics)
            e->ping.reset();
        QCoro::waitFor(TestPeer::getPings(p()));
        QVERIFY(!m_amsterdam->ping && !m_berlin->ping && !m_dublin->ping);

        m_dublin->tag = dublinTag;
        const QString amsterdamTag = m_amsterdam->tag;
        m_amsterdam->tag = QStringLiteral("renamed");
        QCoro::waitFor(TestPeer::getPings(p()));
        m_amsterdam->tag = amsterdamTag;
        QVERIFY(m_dublin->ping && m_berlin->ping);
        QVERIFY(!m_amsterdam->ping);
        QCoro::waitFor(TestPeer::getPings(p()));
        QVERIFY(m_amsterdam->ping);
    }

    void pingsNotifyOnceSortedOrNot()
    {
        QSignalSpy changed(&p(), &ConnectionProvider::changed);
        QCoro::waitFor(TestPeer::getPings(p()));
        QCOMPARE(changed.size(), 1);
        p().changeSortType(VlessSortType::byAlphabet);
        QCOMPARE(changed.size(), 2);
        QCoro::waitFor(TestPeer::getPings(p()));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(order(), QStringList({"Amsterdam", "Berlin", "Cairo", "Dublin"}));
    }

    // ---- Sorting ----------------------------------------------------------------

    // By ping: measured ones smallest first, then not measured, then failed.
    void sortByPing()
    {
        p().changeSortType(VlessSortType::byAlphabet);
        m_amsterdam->ping = 120;
        m_berlin->ping = std::nullopt;
        m_cairo->ping = VlessStaticNew::kPingFailed;
        m_dublin->ping = 90;
        QSignalSpy changed(&p(), &ConnectionProvider::changed);
        p().changeSortType(VlessSortType::byPing);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(order(), QStringList({"Dublin", "Amsterdam", "Berlin", "Cairo"}));
        QCOMPARE(prefs->getString(QStringLiteral("Vless-sorting-type")), QStringLiteral("byPing"));
        // The same order again does nothing.
        p().changeSortType(VlessSortType::byPing);
        QCOMPARE(changed.size(), 1);
        // The live pings sort the same way (Cairo keeps its failed mark while
        // the core has no status for it).
        QCoro::waitFor(TestPeer::getPings(p()));
        QCOMPARE(order().mid(0, 2), QStringList({"Amsterdam", "Berlin"}));
    }

    // By title in plain UTF-16 code-unit order.
    void sortByAlphabet_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("upper case first") << QStringList{"b", "B", "a", "Z"} << QStringList{"B", "Z", "a", "b"};
        QTest::newRow("prefix first") << QStringList{"Berlin 2", "Berlin", "Amsterdam", "Berlin 10"}
                                      << QStringList{"Amsterdam", "Berlin", "Berlin 10", "Berlin 2"};
        // U+1F600 is stored as D83D DE00 and so comes before U+FF71 and U+00E9 after "z".
        QTest::newRow("code units, not code points")
            << QStringList{QString::fromUtf8("\xef\xbd\xb1"), QString::fromUtf8("\xf0\x9f\x98\x80"), "z",
                           QString::fromUtf8("\xc3\xa9")}
            << QStringList{"z", QString::fromUtf8("\xc3\xa9"), QString::fromUtf8("\xf0\x9f\x98\x80"),
                           QString::fromUtf8("\xef\xbd\xb1")};
    }
    void sortByAlphabet()
    {
        QFETCH(QStringList, titles);
        QFETCH(QStringList, sorted);
        const QStringList kept = {m_amsterdam->title, m_berlin->title, m_cairo->title, m_dublin->title};
        const VlessStaticPtr entries[] = {m_amsterdam, m_berlin, m_cairo, m_dublin};
        for (int i = 0; i < 4; ++i)
            entries[i]->title = titles[i];
        p().changeSortType(VlessSortType::byAlphabet);
        const QStringList got = order();
        for (int i = 0; i < 4; ++i)
            entries[i]->title = kept[i];
        QCOMPARE(got, sorted);
    }

    // ---- Balancer and pins ----------------------------------------------------------

    void automaticChoiceFollowsTheBalancer()
    {
        m_key->autoVlessStatic.reset();
        QCoro::waitFor(TestPeer::getCurrentVlessStatic(p()));
        QCOMPARE(m_key->autoVlessStatic, m_amsterdam);
        QVERIFY(!m_key->currentVlessStatic);

        // A principal target that matches no server keeps the previous choice.
        m_key->autoVlessStatic = m_berlin;
        const QString tag = m_amsterdam->tag;
        m_amsterdam->tag = QStringLiteral("renamed");
        QCoro::waitFor(TestPeer::getCurrentVlessStatic(p()));
        m_amsterdam->tag = tag;
        QCOMPARE(m_key->autoVlessStatic, m_berlin);
        QCoro::waitFor(TestPeer::getCurrentVlessStatic(p()));
        QCOMPARE(m_key->autoVlessStatic, m_amsterdam);
    }

    void pinAndUnpin()
    {
        QSignalSpy changed(&p(), &ConnectionProvider::changed);
        QCoro::waitFor(p().changeLocation(m_cairo));
        QTRY_COMPARE(m_key->currentVlessStatic, m_cairo);
        QCOMPARE(lastTag(*prefs), m_cairo->tag);
        QVERIFY(changed.size() >= 1);

        // A pin that names no server of the key clears both choices.
        const QString tag = m_cairo->tag;
        m_cairo->tag = QStringLiteral("renamed");
        QCoro::waitFor(TestPeer::getCurrentVlessStatic(p()));
        m_cairo->tag = tag;
        QVERIFY(!m_key->currentVlessStatic);
        QVERIFY(!m_key->autoVlessStatic);

        QCoro::waitFor(p().changeLocation(nullptr));
        QTRY_COMPARE(m_key->autoVlessStatic, m_amsterdam);
        QVERIFY(!m_key->currentVlessStatic);
        QCOMPARE(lastTag(*prefs), QString(""));
    }

    // Not connected: nothing is sent or stored, and the reads only clear.
    void nothingWhileNotConnected()
    {
        prefs->setString(QStringLiteral("lastTag"), QStringLiteral("untouched"));
        ConnectionProvider::Options options;
        options.refreshInterval = 1h;
        options.probeUrl = m_probe->url();
        ConnectionProvider other(*prefs, options);
        const VpnKeyPtr key = makeKey(QStringLiteral("Other"), {makeEntry(QStringLiteral("Oslo"), m_servers->fast)});
        other.changeConnectMode(ConnectMode::proxy);
        other.connect(key);
        QCOMPARE(other.state(), ConnectionProviderState::connecting);
        key->vlessStatics[0]->ping = 42;
        key->autoVlessStatic = key->currentVlessStatic = key->vlessStatics[0];

        QSignalSpy changed(&other, &ConnectionProvider::changed);
        QCoro::waitFor(other.changeLocation(key->vlessStatics[0]));
        QCOMPARE(lastTag(*prefs), QStringLiteral("untouched"));
        QCoro::waitFor(TestPeer::getPings(other));
        QCoro::waitFor(TestPeer::getCurrentVlessStatic(other));
        QVERIFY(!key->vlessStatics[0]->ping);
        QVERIFY(!key->autoVlessStatic && !key->currentVlessStatic);
        other.changeSortType(VlessSortType::byAlphabet);
        QCOMPARE(changed.size(), 0);
    }
};

TOVRA_TEST_MAIN(TstConnectionChannel)
#include "tst_connection_channel.moc"
