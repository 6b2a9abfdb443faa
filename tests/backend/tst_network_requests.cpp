// The registry of requests as an object of its own: each request follows the
// registry it was handed and no other one.

#include "backend/api.h"
#include "backend/http_request.h"
#include "backend/network_requests.h"
#include "backend_test_support.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

using namespace tovra;
using namespace tovra::fake;
using namespace std::chrono_literals;

namespace {

QNetworkRequest sniRequest(const FakeService &service, int mirror)
{
    return Api::jsonRequest(Api::joinUrl(service.apiBaseUrl(mirror), Api::kAllowedSniPath));
}

// The SNI request's body, with the installation's access code.
QByteArray sniBody(const FakeService &service)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("secret_code"), service.settings().listAccessCode}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class TstNetworkRequests : public QObject, test::ServiceFixture {
    Q_OBJECT

private slots:
    void init() { startFixture(); }
    void cleanup() { endFixture(); }

    // None given: the request is neither held nor refused by the registries
    // that exist meanwhile. Given: it is followed while it runs; a registry
    // that is closed, or gone (also while it holds the request), refuses it
    // before anything is sent.
    void requestFollowsOnlyItsOwnRegistry_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("sent");
        QTest::newRow("none, others held and closed") << "none" << true;
        QTest::newRow("open") << "open" << true;
        QTest::newRow("closed") << "closed" << false;
        QTest::newRow("gone") << "gone" << false;
        QTest::newRow("gone while holding it") << "held, then gone" << false;
    }
    void requestFollowsOnlyItsOwnRegistry()
    {
        QFETCH(QString, given);
        QFETCH(bool, sent);
        if (sent)
            m_service->script("api0", "POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"snis":[]})"));
        NetworkRequests held;
        held.hold();
        NetworkRequests closed;
        closed.closeAll();

        auto registry = std::make_unique<NetworkRequests>();
        HttpLimits limits;
        if (given != QLatin1String("none"))
            limits.requests = registry.get();
        if (given == QLatin1String("closed"))
            registry->closeAll();
        if (given == QLatin1String("gone"))
            registry.reset();
        const bool goneWhileHolding = given == QLatin1String("held, then gone");
        if (goneWhileHolding)
            registry->hold();

        QNetworkAccessManager client;
        std::optional<Result<HttpResponse>> result;
        auto request = sendHttp(&client, sniRequest(*m_service, 0), "POST", sniBody(*m_service), limits).then([&](Result<HttpResponse> r) {
            result = std::move(r);
        });
        const bool tracked = registry && registry->inFlight() == 1;
        if (goneWhileHolding)
            registry.reset(); // the request waiting for its release ends, refused
        QTRY_VERIFY(result);
        QVERIFY2(bool(*result) == sent, qPrintable(*result ? QString() : result->error()));
        if (sent)
            QCOMPARE(result->value().statusCode, 200);
        else
            QCOMPARE(result->error(), QStringLiteral("the client is closing"));
        QCOMPARE(m_service->requests().size(), sent ? 1 : 0);
        QCOMPARE(tracked, given == QLatin1String("open"));
        QCOMPARE(held.inFlight() + closed.inFlight(), 0);
        if (registry)
            QTRY_COMPARE(registry->inFlight(), 0);
    }

    // closeAll() aborts the requests in flight of its own registry; those
    // of another registry run on until that one closes.
    void closeAllAbortsOnlyItsOwnRequests()
    {
        m_service->script("api0", "POST", FakeService::kAllowedSniPath, Reply::stall(200, R"({"snis":[]})"));
        m_service->script("api1", "POST", FakeService::kAllowedSniPath, Reply::stall(200, R"({"snis":[]})"));
        NetworkRequests first;
        NetworkRequests second;
        HttpLimits firstLimits;
        firstLimits.requests = &first;
        HttpLimits secondLimits;
        secondLimits.requests = &second;
        QNetworkAccessManager client;
        std::optional<Result<HttpResponse>> firstResult;
        std::optional<Result<HttpResponse>> secondResult;
        auto a = sendHttp(&client, sniRequest(*m_service, 0), "POST", sniBody(*m_service), firstLimits).then([&](Result<HttpResponse> r) {
            firstResult = std::move(r);
        });
        auto b = sendHttp(&client, sniRequest(*m_service, 1), "POST", sniBody(*m_service), secondLimits).then([&](Result<HttpResponse> r) {
            secondResult = std::move(r);
        });
        QTRY_COMPARE(m_service->requests().size(), 2);
        QCOMPARE(first.inFlight(), 1);
        QCOMPARE(second.inFlight(), 1);

        QVERIFY(first.drain(20000));
        QVERIFY(firstResult);
        QVERIFY(!*firstResult);
        QCOMPARE(first.inFlight(), 0);
        QVERIFY(!secondResult);
        QCOMPARE(second.inFlight(), 1);

        second.closeAll();
        QTRY_VERIFY(secondResult);
        QVERIFY(!*secondResult);
        QTRY_COMPARE(second.inFlight(), 0);
    }
};

TOVRA_TEST_MAIN(TstNetworkRequests)
#include "tst_network_requests.moc"
