// The links catalogue against the fake admin back-end.

#include "backend/links_provider.h"
#include "backend_test_support.h"
#include "test_peer.h"
#include "test_support.h"

#include <QSignalSpy>

#include <qcoro/qcorotask.h>

using namespace tovra;
using namespace tovra::fake;
using namespace std::chrono_literals;

namespace {

const QString kAdmin = QStringLiteral("admin");

LinksProvider::Options shortOptions(const Settings &settings)
{
    LinksProvider::Options o;
    o.requestLimit = 400ms;
    o.defaultLinks = settings.defaultLinks;
    o.admin = AdminApi::from(settings);
    return o;
}

// JSON written with single quotes, for readability.
QByteArray j(const char *text)
{
    // Every single quote is replaced, so the text itself cannot hold an apostrophe: {'bot_link':5}
    // becomes {"bot_link":5}.
    return QByteArray(text).replace('\'', '"');
}

QString defaultOf(const Settings &settings, const QString &key)
{
    return settings.defaultLinks.value(key);
}

QByteArray allOverridden()
{
    QByteArray body = "{";
    for (const QString &k : LinksProvider::keys())
        body += "\"" + k.toUtf8() + "\":\"https://new.test/" + k.toUtf8() + "\",";
    body.chop(1);
    return body + "}";
}

} // namespace

class TstLinksProvider : public QObject, test::ServiceFixture {
    Q_OBJECT

    // A provider whose first fetch has ended.
    std::unique_ptr<LinksProvider> created() { return created(shortOptions(m_service->settings())); }
    std::unique_ptr<LinksProvider> created(LinksProvider::Options options)
    {
        auto p = std::make_unique<LinksProvider>(options);
        QSignalSpy changed(p.get(), &LinksProvider::changed);
        if (!changed.wait(20000))
            return nullptr;
        return p;
    }

private slots:
    // Qt Test runs init and cleanup around each data row too, so every row of oneFetch starts and
    // ends the fixture anew.
    void init() { startFixture(); }
    void cleanup() { endFixture(); }

    void defaultsBeforeTheFirstAnswer()
    {
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::json(200, allOverridden(), 300));
        LinksProvider links(shortOptions(m_service->settings()));
        for (const QString &k : LinksProvider::keys())
            QCOMPARE(links.link(k), defaultOf(m_service->settings(), k));
        QCOMPARE(links.email(), QStringLiteral("support@default.test"));
        QSignalSpy changed(&links, &LinksProvider::changed);
        QVERIFY(changed.wait(20000));
        QCOMPARE(links.faqLink(), QStringLiteral("https://new.test/faq_link"));
        QCOMPARE(links.buyLink(), QStringLiteral("https://new.test/buy_link"));
        QCOMPARE(links.timer().interval(), 900000);
        QVERIFY(links.timer().isActive());

        const Request r = m_service->requests().first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, FakeService::kLinksPath);
        QCOMPARE(r.header("X-App-Secret"), m_service->adminSecret().toUtf8());
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    }

    // One fetch's outcome: the ten fields and the debug lines.
    void oneFetch_data()
    {
        QTest::addColumn<int>("status"); // 0: unreachable, -1: too late
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("overridden"); // key=value
        QTest::addColumn<QStringList>("lines");      // debug lines after "Fetching links from API..."
        const QStringList reset{"Links reset to default values"};
        QTest::newRow("only faq_link") << 200 << j("{'faq_link':'https://faq.test/x'}")
                                       << QStringList{"faq_link=https://faq.test/x"}
                                       << QStringList{"Links updated successfully from API"};
        QTest::newRow("null and missing take defaults")
            << 200 << j("{'bot_link':null,'email':'a@b.test','extra':5}") << QStringList{"email=a@b.test"}
            << QStringList{"Links updated successfully from API"};
        QTest::newRow("text taken as is") << 200 << j("{'site_link':'not a url'}") << QStringList{"site_link=not a url"}
                                          << QStringList{"Links updated successfully from API"};
        QTest::newRow("bot_link a number") << 200 << j("{'bot_link':5,'faq_link':'https://faq.test/x'}") << QStringList{}
                                           << QStringList{"ERROR: Links._getLinks: \"bot_link\" is neither a text nor null",
                                                          reset[0]};
        QTest::newRow("a list member") << 200 << j("{'buy_link':['x']}") << QStringList{}
                                       << QStringList{"ERROR: Links._getLinks: \"buy_link\" is neither a text nor null",
                                                      reset[0]};
        QTest::newRow("body a list") << 200 << j("['x']") << QStringList{}
                                     << QStringList{"ERROR: Links._getLinks: the answer is not a JSON object", reset[0]};
        QTest::newRow("200 without body") << 200 << QByteArray() << QStringList{}
                                          << QStringList{"Failed to fetch links: status 200", reset[0]};
        QTest::newRow("204") << 204 << QByteArray() << QStringList{}
                             << QStringList{"Failed to fetch links: status 204", reset[0]};
        QTest::newRow("202 with links") << 202 << allOverridden() << QStringList{}
                                        << QStringList{"Failed to fetch links: status 202", reset[0]};
        QTest::newRow("401") << 401 << j("{'detail':'no'}") << QStringList{}
                             << QStringList{"ERROR: Links._getLinks: HTTP status 401", reset[0]};
        QTest::newRow("unreachable") << 0 << QByteArray() << QStringList{}
                                     << QStringList{"ERROR: Links._getLinks: Connection refused", reset[0]};
        QTest::newRow("too late") << -1 << QByteArray() << QStringList{}
                                  << QStringList{"ERROR: Links._getLinks: time limit of 400 ms exceeded", reset[0]};
    }
    void oneFetch()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, overridden);
        QFETCH(QStringList, lines);
        // The first fetch overrides everything, the second is the case.
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::json(200, allOverridden()));
        if (status == -1)
            m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::json(200, allOverridden(), 1500));
        else
            m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::json(status, body));
        auto links = std::make_unique<LinksProvider>(shortOptions(m_service->settings()));
        QSignalSpy changed(links.get(), &LinksProvider::changed);
        QVERIFY(changed.wait(20000));
        QCOMPARE(links->link("privacy_policy"), QStringLiteral("https://new.test/privacy_policy"));
        if (status == 0)
            m_service->setRefusing(kAdmin, true);
        test::DebugCapture::clear();

        QCoro::waitFor(TestPeer::getLinks(*links));
        QCOMPARE(changed.size(), 2);
        QMap<QString, QString> expected;
        for (const QString &k : LinksProvider::keys())
            expected[k] = defaultOf(m_service->settings(), k);
        for (const QString &kv : overridden)
            expected[kv.section('=', 0, 0)] = kv.section('=', 1);
        for (const QString &k : LinksProvider::keys())
            QCOMPARE(links->link(k), expected[k]);
        QCOMPARE(test::DebugCapture::lines(), QStringList{"Fetching links from API..."} + lines);
    }

    void refreshesEveryPeriod()
    {
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::json(200, j("{'faq_link':'one'}")));
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::json(500, "{}"));
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::json(200, j("{'faq_link':'three'}")));
        LinksProvider::Options o = shortOptions(m_service->settings());
        o.period = 250ms;
        LinksProvider links(o);
        QTRY_COMPARE(links.faqLink(), QStringLiteral("one"));
        QTRY_COMPARE(links.faqLink(), defaultOf(m_service->settings(), "faq_link"));
        QTRY_COMPARE(links.faqLink(), QStringLiteral("three"));
    }

    void wrongSecretFallsBackToDefaults()
    {
        Settings s = m_service->settings();
        s.adminSecret = QStringLiteral("x").repeated(40);
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::json(200, allOverridden()));
        auto links = created(shortOptions(s));
        QVERIFY(links);
        QCOMPARE(links->botLink(), defaultOf(m_service->settings(), "bot_link"));
        QCOMPARE(test::DebugCapture::startingWith("ERROR: Links._getLinks: "),
                 QStringList{"ERROR: Links._getLinks: HTTP status 403"});
    }
};

TOVRA_TEST_MAIN(TstLinksProvider)
#include "tst_links_provider.moc"
