// The allowed domain list (refresh at start and every period) and the
// allowed SNI list, against the fake service.

#include "backend/allowed_domains.h"
#include "backend/allowed_snis.h"
#include "backend/api.h"
#include "backend/network_requests.h"
#include "backend_test_support.h"
#include "core/preferences.h"
#include "keys/vpn_key.h"
#include "test_store.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTimer>

#include <qcoro/qcorotask.h>

using namespace tovra;
using namespace tovra::fake;
using namespace std::chrono_literals;

class TstAllowedLists : public QObject, test::ServiceFixture {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;

private slots:
    void init() { startFixture(); }
    void cleanup() { endFixture(); }

    void domainRefresh_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("domains");
        QTest::newRow("white space removed anywhere")
            << 200 << QByteArray(R"({"domains":[" sub.tovra.test ","a b\tc\nd\r.e","x"]})")
            << QStringList{"sub.tovra.test", "abcd.e", "x"};
        QTest::newRow("empty list") << 200 << QByteArray(R"({"domains":[]})") << QStringList{};
        QTest::newRow("an element not a text") << 200 << QByteArray(R"({"domains":["a",1]})") << QStringList{};
        QTest::newRow("not a list") << 200 << QByteArray(R"({"domains":"a"})") << QStringList{};
        QTest::newRow("missing") << 200 << QByteArray(R"({"other":["a"]})") << QStringList{};
        QTest::newRow("body a list") << 200 << QByteArray(R"(["a"])") << QStringList{};
        QTest::newRow("status 201") << 201 << QByteArray(R"({"domains":["a"]})") << QStringList{};
        QTest::newRow("status 500") << 500 << QByteArray(R"({"domains":["a"]})") << QStringList{};
        QTest::newRow("no answer") << 0 << QByteArray() << QStringList{};
    }
    void domainRefresh()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, domains);
        if (status == 0) {
            for (int i = 0; i < 3; ++i)
                m_service->setRefusing(QStringLiteral("api%1").arg(i), true);
        } else {
            m_service->script("api0", "POST", FakeService::kAllowedDomainPath, Reply::json(status, body));
        }
        AllowedDomains allowed(m_service->settings());
        allowed.domains() = QStringList{"earlier.test"};
        QVERIFY(!VpnKeyNew::isTovraKey(QStringLiteral("https://other.test/sub"), allowed.domains()));

        QCoro::waitFor(allowed.refresh(test::shortApiLimits().walkAttempt));
        QCOMPARE(allowed.domains(), domains);
        // Key recognition reads the refreshed list: an empty one makes every
        // key the service's own; otherwise only its hosts count.
        QCOMPARE(VpnKeyNew::isTovraKey(QStringLiteral("https://other.test/sub"), allowed.domains()), domains.isEmpty());
        QCOMPARE(VpnKeyNew::isTovraKey(QStringLiteral("https://earlier.test/sub"), allowed.domains()),
                 domains.isEmpty() || domains.contains(QStringLiteral("earlier.test")));
        for (const QString &domain : domains)
            QVERIFY(VpnKeyNew::isTovraKey(QStringLiteral("https://") + domain + QStringLiteral("/sub"), allowed.domains()));
        const QStringList trace = test::DebugCapture::startingWith("domains test: ");
        if (status == 200 && !domains.isEmpty())
            QCOMPARE(trace, QStringList{"domains test: [" + domains.join(", ") + "]"});
        else if (status == 200 && body.contains("[]"))
            QCOMPARE(trace, QStringList{"domains test: []"});
        else
            QVERIFY(trace.isEmpty());
        if (status != 0)
            QCOMPARE(m_service->requests().size(), 1);
    }

    void snis_data()
    {
        QTest::addColumn<QString>("saved"); // stored text of "snis", empty: none
        QTest::addColumn<int>("status");    // 0: no mirror answers
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("snis");
        QTest::addColumn<QString>("savedAfter");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<bool>("logLine");
        QTest::newRow("strings kept, numbers skipped")
            << R"(["old.example"])" << 200 << QByteArray(R"({"snis":["a.example",1,"b.example",null,{"c":1}]})")
            << QStringList{"a.example", "b.example"} << R"(["a.example","b.example"])" << 1 << false;
        QTest::newRow("empty list keeps the saved one") << R"(["old.example"])" << 200 << QByteArray(R"({"snis":[]})")
                                                        << QStringList{"old.example"} << R"(["old.example"])" << 1 << false;
        QTest::newRow("only numbers keep the saved one") << R"(["old.example"])" << 200 << QByteArray(R"({"snis":[1,2]})")
                                                         << QStringList{"old.example"} << R"(["old.example"])" << 1 << false;
        QTest::newRow("no snis member") << R"(["old.example"])" << 200 << QByteArray(R"({"domains":[]})") << QStringList{}
                                        << R"(["old.example"])" << 0 << true;
        QTest::newRow("body not an object") << R"(["old.example"])" << 200 << QByteArray(R"(["a"])") << QStringList{}
                                            << R"(["old.example"])" << 0 << true;
        QTest::newRow("status 403") << R"(["old.example"])" << 403 << QByteArray(R"({"snis":["a"]})")
                                    << QStringList{"old.example"} << R"(["old.example"])" << 0 << false;
        QTest::newRow("no answer") << R"(["old.example"])" << 0 << QByteArray() << QStringList{"old.example"}
                                   << R"(["old.example"])" << 0 << false;
        QTest::newRow("nothing saved, first answer saved")
            << QString() << 200 << QByteArray(R"({"snis":["a"]})") << QStringList{"a"} << R"(["a"])" << 1 << false;
        QTest::newRow("damaged saved list") << "not json" << 200 << QByteArray(R"({"snis":["a"]})") << QStringList{} << "not json"
                                            << 0 << false;
    }
    void snis()
    {
        QFETCH(QString, saved);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, snis);
        QFETCH(QString, savedAfter);
        QFETCH(int, notifications);
        QFETCH(bool, logLine);
        if (saved.isEmpty())
            QVERIFY(prefs->remove("snis").ok());
        else
            QVERIFY(prefs->setString("snis", saved).ok());
        if (status == 0) {
            for (int i = 0; i < 3; ++i)
                m_service->setRefusing(QStringLiteral("api%1").arg(i), true);
        } else {
            m_service->script("api0", "POST", FakeService::kAllowedSniPath, Reply::json(status, body));
        }
        const int logLinesBefore = int(test::logFileText().count("Error parse SNIs: "));

        Api api(m_service->settings(), test::shortApiLimits());
        AllowedSnis list(*prefs);
        QSignalSpy changed(&list, &AllowedSnis::changed);
        QCoro::waitFor(list.getAllowedSnis(&api));
        QCOMPARE(list.snis(), snis);
        QCOMPARE(prefs->getString("snis").value_or(QString()), savedAfter);
        QCOMPARE(changed.size(), notifications);
        QCOMPARE(int(test::logFileText().count("Error parse SNIs: ")) - logLinesBefore, logLine ? 1 : 0);
    }

    // At start-up the requests wait for the window's first frame: none
    // reaches the service while held; released, they go. The end of the
    // process releases them too, and they fail without being sent.
    void heldRequestsWaitForRelease()
    {
        m_service->script("api0", "POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":["h.test"]})"));
        AllowedDomains allowed(m_service->settings());
        NetworkRequests requests;
        requests.hold();
        bool done = false;
        auto refresh = allowed.refresh(test::shortApiLimits().walkAttempt, &requests).then([&done] { done = true; });
        QTest::qWait(300);
        QVERIFY(!done);
        QCOMPARE(m_service->requests().size(), 0);
        requests.release();
        QTRY_VERIFY(done);
        QCOMPARE(allowed.domains(), QStringList{"h.test"});
        QCOMPARE(m_service->requests().size(), 1);

        requests.hold();
        done = false;
        auto closed = allowed.refresh(test::shortApiLimits().walkAttempt, &requests).then([&done] { done = true; });
        requests.closeAll();
        QTRY_VERIFY(done);
        QVERIFY(!requests.isHeld());
        QVERIFY(allowed.domains().isEmpty());
        QCOMPARE(m_service->requests().size(), 1);
    }

    // The refresh timer lives as long as the list.
    void startRefreshesAtOnceAndPeriodically()
    {
        m_service->script("api0", "POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":["d.test"]})"));
        AllowedDomains allowed(m_service->settings());
        QVERIFY(!allowed.refreshTimer());
        QVERIFY(allowed.start(300ms, 400ms));
        QVERIFY(!allowed.start(300ms, 400ms));
        QVERIFY(allowed.refreshTimer());
        QCOMPARE(allowed.refreshTimer()->interval(), 300);
        QTRY_COMPARE(allowed.domains(), QStringList{"d.test"});
        QVERIFY(m_service->requests().size() <= 2);
        QTRY_VERIFY(m_service->requests().size() >= 4);

        // A failing refresh empties the list; a later success fills it again.
        m_service->clearScripts();
        m_service->script("api0", "POST", FakeService::kAllowedDomainPath, Reply::json(500, "{}"));
        m_service->script("api0", "POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":["e.test"]})"));
        QTRY_VERIFY(allowed.domains().isEmpty());
        QTRY_COMPARE(allowed.domains(), QStringList{"e.test"});
    }
};

TOVRA_TEST_MAIN(TstAllowedLists)
#include "tst_allowed_lists.moc"
