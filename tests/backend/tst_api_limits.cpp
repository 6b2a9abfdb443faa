// The key API's mirror strategies at their real time limits: 10 s per walk
// attempt, 5 s to send and 10 s of silence while receiving on the mirror
// client, 10 s for a whole race. A limit is never shorter than its value; that
// it is not longer shows in the order of events (an answer that would come
// later is not taken) or in the text that names it, never in a bound on the
// wall-clock time, which a loaded machine stretches.

#include "backend/allowed_domains.h"
#include "backend/api.h"
#include "backend/network_requests.h"
#include "backend_test_support.h"
#include "test_support.h"

#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

using namespace tovra;
using namespace tovra::fake;

class TstApiLimits : public QObject, test::ServiceFixture {
    Q_OBJECT
    QElapsedTimer m_clock;
    // The program's registry of requests: every request of these tests.
    NetworkRequests m_requests;

private slots:
    // Attempts that outlive their test end with the program's requests,
    // before the toolkit's network threads go at exit.
    void cleanupTestCase() { QVERIFY(m_requests.drain(20000)); }
    void init()
    {
        startFixture();
        m_clock.start();
    }
    void cleanup() { endFixture(); }

    void walkAttemptEndsAfterTenSeconds()
    {
        // The first mirror would answer after 12 s: the attempt has ended by then.
        m_service->script("api0", "POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":["x"]})", 12000));
        m_service->script("api1", "POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":["y"]})"));
        const auto answer = QCoro::waitFor(Api::getAllowedDomains(m_service->settings(), Api::Limits().walkAttempt, &m_requests));
        QVERIFY(answer);
        QCOMPARE(answer->rawBody, QByteArray(R"({"domains":["y"]})"));
        QVERIFY2(m_clock.elapsed() >= 9900, qPrintable(QString::number(m_clock.elapsed())));
    }

    void sniSendLimitIsFiveSeconds()
    {
        m_service->setSilent("api0", true);
        m_service->script("api1", "POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"snis":[]})"));
        Api api(m_service->settings(), Api::Limits(), &m_requests);
        QVERIFY(QCoro::waitFor(api.getAllowedSni()));
        QVERIFY2(m_clock.elapsed() >= 4900, qPrintable(QString::number(m_clock.elapsed())));
        QCOMPARE(test::DebugCapture::startingWith("SNIS RESPONSE: "),
                 QStringList{"SNIS RESPONSE: send limit of 5000 ms exceeded"});
    }

    void sniReceiveLimitIsTenSecondsOfSilence()
    {
        // The first half of the body at once, then silence.
        m_service->script("api0", "POST", FakeService::kAllowedSniPath, Reply::stall(200, R"({"snis":["a","b"]})"));
        m_service->script("api1", "POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"snis":[]})"));
        Api api(m_service->settings(), Api::Limits(), &m_requests);
        QVERIFY(QCoro::waitFor(api.getAllowedSni()));
        QVERIFY2(m_clock.elapsed() >= 9900, qPrintable(QString::number(m_clock.elapsed())));
        QCOMPARE(test::DebugCapture::startingWith("SNIS RESPONSE: "),
                 QStringList{"SNIS RESPONSE: receive limit of 10000 ms exceeded"});
    }

    void raceEndsAtTheTenSecondMark()
    {
        for (int i = 0; i < 3; ++i)
            m_service->script(QStringLiteral("api%1").arg(i), "POST", FakeService::kGetQrPath, Reply::close(200 * i));
        Api api(m_service->settings(), Api::Limits(), &m_requests);
        QVERIFY(!QCoro::waitFor(api.getQrConnect(QStringLiteral("secret"))));
        QVERIFY2(m_clock.elapsed() >= 9900, qPrintable(QString::number(m_clock.elapsed())));
        // Every mirror was asked (Qt sends a request again on a connection
        // closed before the answer, so maybe more than once).
        for (int i = 0; i < 3; ++i)
            QVERIFY(!m_service->requests(QStringLiteral("api%1").arg(i)).isEmpty());
    }
};

TOVRA_TEST_MAIN(TstApiLimits)
#include "tst_api_limits.moc"
