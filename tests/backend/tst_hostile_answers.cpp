// The back-ends answering as an attacker would: bodies without end, an
// announced length past the cap, redirects to another origin, loose content
// types, huge bodies quoted in debug lines, and a certificate the client does
// not trust.

#include "backend/allowed_domains.h"
#include "backend/api.h"
#include "backend/app_version_provider.h"
#include "backend/http_request.h"
#include "backend/links_provider.h"
#include "backend_test_support.h"
#include "test_store.h"
#include "test_support.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotask.h>

using namespace tovra;
using namespace tovra::fake;
using namespace std::chrono_literals;

namespace {

const QString kAdmin = QStringLiteral("admin");

// Whatever a request does, the service must not have sent much more than the
// cap plus what the sockets between both sides hold, and what a loaded
// machine lets the service write before the client's abort is seen (without
// a cap the service would write gigabytes in the request's time).
constexpr qint64 kSentBound = HttpLimits::kMaxAnswerBytes + 64 * 1024 * 1024;

QString origin(FakeService &service, const QString &listener)
{
    return QStringLiteral("https://127.0.0.1:%1").arg(service.port(listener));
}

Reply redirect(int status, const QString &location)
{
    Reply r;
    r.status = status;
    r.headers << qMakePair(QByteArray("Location"), location.toUtf8());
    return r;
}

std::unique_ptr<LinksProvider> fetchedLinks(const Settings &settings)
{
    LinksProvider::Options o;
    o.requestLimit = 5000ms;
    o.defaultLinks = settings.defaultLinks;
    o.admin = AdminApi::from(settings);
    auto p = std::make_unique<LinksProvider>(o);
    QSignalSpy changed(p.get(), &LinksProvider::changed);
    if (!changed.wait(20000))
        return nullptr;
    return p;
}

std::unique_ptr<AppVersionProvider> checkedVersion(Preferences &preferences, const Settings &settings)
{
    AppVersionProvider::Options o;
    o.requestLimit = 5000ms;
    o.admin = AdminApi::from(settings);
    auto p = std::make_unique<AppVersionProvider>(preferences, o);
    // Two notifications: the store checker's and the check's.
    QSignalSpy changed(p.get(), &AppVersionProvider::changed);
    return QTest::qWaitFor([&] { return changed.size() >= 2; }, 30000) ? std::move(p) : nullptr;
}

} // namespace

class TstHostileAnswers : public QObject, test::ServiceFixture {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;

private slots:
    void init() { startFixture(); }
    void cleanup() { endFixture(); }

    // The SNI walk has no overall time limit: only the cap ends a body that
    // keeps coming. The next mirror is asked.
    void endlessBodyMovesToTheNextMirror_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("allowed domains") << FakeService::kAllowedDomainPath;
        QTest::newRow("allowed SNIs") << FakeService::kAllowedSniPath;
    }
    void endlessBodyMovesToTheNextMirror()
    {
        QFETCH(QString, path);
        const bool sni = path == FakeService::kAllowedSniPath;
        m_service->script("api0", "POST", path, Reply::endless(200, sni ? "{\"snis\":[\"" : "{\"domains\":[\""));
        const QByteArray good = sni ? R"({"snis":["ok.example"]})" : R"({"domains":["ok.example"]})";
        m_service->script("api1", "POST", path, Reply::json(200, good));

        Api api(m_service->settings());
        const std::optional<HttpResponse> answer =
            sni ? QCoro::waitFor(api.getAllowedSni()) : QCoro::waitFor(Api::getAllowedDomains(m_service->settings(), 30000ms));
        QVERIFY(answer);
        QCOMPARE(answer->rawBody, good);
        QCOMPARE(m_service->requests("api1").size(), 1);
        const qint64 sent = m_service->endlessBytesSent();
        QVERIFY2(sent > HttpLimits::kMaxAnswerBytes && sent < kSentBound, qPrintable(QString::number(sent)));
        if (sni)
            QCOMPARE(test::DebugCapture::startingWith("SNIS RESPONSE: "),
                     QStringList{"SNIS RESPONSE: the answer is larger than 4194304 bytes"});
    }

    void endlessAdminAnswerIsAFailure()
    {
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::endless(200, "{\"faq_link\":\""));
        auto links = fetchedLinks(m_service->settings());
        QVERIFY(links);
        QCOMPARE(links->faqLink(), m_service->settings().defaultLinks.value(QStringLiteral("faq_link")));
        QCOMPARE(test::DebugCapture::startingWith("ERROR: Links._getLinks: "),
                 QStringList{"ERROR: Links._getLinks: the answer is larger than 4194304 bytes"});
        QVERIFY(m_service->endlessBytesSent() < kSentBound);
    }

    // The version check reads the update side's only back-end answer: capped
    // like the others, and the debug line does not quote the body.
    void endlessVersionAnswerIsAFailure()
    {
        m_service->script(kAdmin, "POST", FakeService::kVersionPath,
                          Reply::endless(200, "{\"current_version\":{\"version\":\""));
        auto version = checkedVersion(*prefs, m_service->settings());
        QVERIFY(version);
        QCOMPARE(test::DebugCapture::startingWith("ERROR: checkAppVersion: "),
                 QStringList{"ERROR: checkAppVersion: the answer is larger than 4194304 bytes"});
        QVERIFY(!version->currentRelease());
        QVERIFY(m_service->endlessBytesSent() < kSentBound);
    }

    // A compressed answer that expands past the cap, and answers whose
    // headers alone are huge: each ends at once as what it is, not as a
    // time-out.
    void hugeAnswersSayWhatHappened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("gzip expanding to 10 GiB") << "gzip"
                                                  << "the answer is larger than 4194304 bytes";
        QTest::newRow("one 1 MiB header") << "1 MiB"
                                          << "the answer's headers are too large or malformed to be read";
        QTest::newRow("ten 8 KiB headers") << "10 x 8 KiB"
                                           << "the answer's headers are larger than 65536 bytes";
    }
    void hugeAnswersSayWhatHappened()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        Reply reply = kind == QLatin1String("gzip") ? Reply::gzipBomb(200, 10LL * 1024 * 1024 * 1024)
                                                    : Reply::json(200, "{}");
        if (kind == QLatin1String("1 MiB"))
            reply.headers << qMakePair(QByteArray("X-Padding"), QByteArray(1024 * 1024, 'h'));
        if (kind == QLatin1String("10 x 8 KiB"))
            for (int i = 0; i < 10; ++i)
                reply.headers << qMakePair("X-Padding-" + QByteArray::number(i), QByteArray(8 * 1024, 'h'));
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, reply);
        auto links = fetchedLinks(m_service->settings());
        QVERIFY(links);
        QCOMPARE(test::DebugCapture::startingWith("ERROR: Links._getLinks: "),
                 QStringList{QStringLiteral("ERROR: Links._getLinks: ") + error});
    }

    // A compressed answer of a sound size is read as its expanded text; one
    // that is cut short, broken or in an encoding not asked for is a failure
    // that says so.
    void compressedAnswers_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<int>("cut"); // bytes left off the end of the compressed body
        QTest::addColumn<QString>("error");
        QTest::newRow("deflate") << QByteArray("deflate") << 0 << QString();
        QTest::newRow("cut short") << QByteArray("deflate") << 6 << "the answer's compressed body is cut short";
        QTest::newRow("not compressed") << QByteArray("gzip") << -1 << "the answer's compressed body is broken";
        QTest::newRow("an encoding not asked for") << QByteArray("br") << 0
                                                   << "the answer's content encoding \"br\" cannot be read";
    }
    void compressedAnswers()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(int, cut);
        QFETCH(QString, error);
        const QByteArray json = "{\"faq_link\":\"https://faq.test/compressed\"}";
        QByteArray body = cut < 0 ? json : qCompress(json).mid(4);
        body.chop(qMax(0, cut));
        Reply reply = Reply::json(200, body);
        reply.headers << qMakePair(QByteArray("Content-Encoding"), encoding);
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, reply);
        auto links = fetchedLinks(m_service->settings());
        QVERIFY(links);
        QCOMPARE(m_service->requests(kAdmin).value(0).header("Accept-Encoding"), QByteArray("gzip, deflate"));
        if (error.isEmpty()) {
            QCOMPARE(links->faqLink(), QStringLiteral("https://faq.test/compressed"));
            return;
        }
        QCOMPARE(test::DebugCapture::startingWith("ERROR: Links._getLinks: "),
                 QStringList{QStringLiteral("ERROR: Links._getLinks: ") + error});
    }

    // The reader expands a body only when its request asked for compression
    // by name; a request that did not had Qt expand it already, and the
    // reader takes that text as it is instead of expanding it again.
    void bodyReaderExpandsOnlyWhatItsRequestAskedFor_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("prepared") << true;
        QTest::newRow("left to Qt") << false;
    }
    void bodyReaderExpandsOnlyWhatItsRequestAskedFor()
    {
        QFETCH(bool, prepared);
        const QByteArray json = "{\"faq_link\":\"https://faq.test/compressed\"}";
        Reply reply = Reply::json(200, qCompress(json).mid(4));
        reply.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("deflate"));
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, reply);
        QNetworkAccessManager client;
        QNetworkRequest request(QUrl(origin(*m_service, kAdmin) + FakeService::kLinksPath));
        // The form of the admin back-end's requests.
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("X-App-Secret", m_service->settings().adminSecret.toUtf8());
        if (prepared)
            BodyReader::prepareForBodyReader(request);
        std::unique_ptr<QNetworkReply> answer(client.get(request));
        auto *reader = new BodyReader(answer.get(), HttpLimits::kMaxAnswerBytes);
        QCoro::waitFor(qCoro(answer.get()).waitForFinished());
        QCOMPARE(answer->error(), QNetworkReply::NoError);
        QCOMPARE(answer->rawHeader("Content-Encoding"), QByteArray("deflate"));
        const QByteArray body = reader->takeBody();
        QCOMPARE(reader->failureText(), QString());
        QCOMPARE(body, json);
        const QByteArray heard = m_service->requests(kAdmin).value(0).header("Accept-Encoding");
        if (prepared)
            QCOMPARE(heard, QByteArray("gzip, deflate"));
        else
            QVERIFY(heard.contains("deflate")); // Qt's own list
    }

    // A Content-Length past the cap ends the request at the headers.
    void announcedLengthPastTheCapFailsAtOnce()
    {
        // The start of the body, then silence: only the announced length can
        // end the attempt long before its limit.
        Reply huge = Reply::stall(200, R"({"domains":[]})");
        huge.omitContentLength = true;
        huge.headers << qMakePair(QByteArray("Content-Length"), QByteArray("1073741824"));
        m_service->script("api0", "POST", FakeService::kAllowedDomainPath, huge);
        m_service->script("api1", "POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":["b"]})"));
        const auto answer = test::finishedWithin(Api::getAllowedDomains(m_service->settings(), 120s), 30s);
        QVERIFY(answer);
        QVERIFY(*answer);
        QCOMPARE((*answer)->rawBody, QByteArray(R"({"domains":["b"]})"));
    }

    // A request that carries an access code or the admin secret never follows
    // a redirect to another origin: the other host hears nothing.
    void keyApiRedirectToAnotherOriginFailsTheAttempt_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("302") << 302;
        QTest::newRow("307 (would post the access code again)") << 307;
        QTest::newRow("308") << 308;
    }
    void keyApiRedirectToAnotherOriginFailsTheAttempt()
    {
        QFETCH(int, status);
        m_service->script("api0", "POST", FakeService::kAllowedSniPath,
                          redirect(status, origin(*m_service, "admin") + FakeService::kAllowedSniPath));
        m_service->script("api1", "POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"snis":["b"]})"));
        Api api(m_service->settings());
        const auto answer = QCoro::waitFor(api.getAllowedSni());
        QVERIFY(answer);
        QCOMPARE(answer->rawBody, QByteArray(R"({"snis":["b"]})"));
        QVERIFY(m_service->requests(kAdmin).isEmpty());
        QCOMPARE(test::DebugCapture::startingWith("SNIS RESPONSE: "),
                 QStringList{"SNIS RESPONSE: a redirect to another origin was refused"});
    }

    void adminRedirectToAnotherOriginIsAFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("302") << 302;
        QTest::newRow("307") << 307;
    }
    void adminRedirectToAnotherOriginIsAFailure()
    {
        QFETCH(int, status);
        // The same host on another port is another origin.
        m_service->script(kAdmin, "POST", FakeService::kVersionPath,
                          redirect(status, origin(*m_service, "api2") + FakeService::kVersionPath));
        auto version = checkedVersion(*prefs, m_service->settings());
        QVERIFY(version);
        QCOMPARE(test::DebugCapture::startingWith("ERROR: checkAppVersion: "),
                 QStringList{"ERROR: checkAppVersion: a redirect to another origin was refused"});
        QVERIFY(m_service->requests("api2").isEmpty());
        for (const Request &r : m_service->requests())
            QVERIFY(r.listener == kAdmin);
    }

    void adminRedirectWithinTheOriginIsFollowed()
    {
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, redirect(307, origin(*m_service, kAdmin) + "/api/moved_links"));
        m_service->script(kAdmin, "GET", QStringLiteral("/api/moved_links"), Reply::json(200, "{\"faq_link\":\"https://faq.test\"}"));
        auto links = fetchedLinks(m_service->settings());
        QVERIFY(links);
        QCOMPARE(links->faqLink(), QStringLiteral("https://faq.test"));
        const QList<Request> seen = m_service->requests(kAdmin);
        QCOMPARE(seen.size(), 2);
        // The secret went to the same origin only.
        QCOMPARE(seen[1].header("X-App-Secret"), m_service->adminSecret().toUtf8());
    }

    // Only application/json and the +json types are read as JSON.
    void contentTypes_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("json");
        QTest::newRow("application/json") << QByteArray("application/json") << true;
        QTest::newRow("with charset") << QByteArray("application/json; charset=utf-8") << true;
        QTest::newRow("upper case") << QByteArray("Application/JSON") << true;
        QTest::newRow("+json suffix") << QByteArray("application/problem+json") << true;
        QTest::newRow("vendor +json") << QByteArray("application/vnd.service.v1+json;charset=utf-8") << true;
        QTest::newRow("text/plain") << QByteArray("text/plain") << false;
        QTest::newRow("json in a parameter") << QByteArray("text/plain; note=json") << false;
        QTest::newRow("jsonp") << QByteArray("application/jsonp") << false;
        QTest::newRow("text/json-like") << QByteArray("text/x-jsonish") << false;
        QTest::newRow("bare +json") << QByteArray("application/+json") << false;
        QTest::newRow("json without type") << QByteArray("json") << false;
        QTest::newRow("none") << QByteArray() << false;
    }
    void contentTypes()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(bool, json);
        QCOMPARE(isJsonContentType(contentType), json);
        const Result<QJsonValue> object = decodeBody(R"({"a":1})", contentType);
        QVERIFY(object);
        QCOMPARE(object.value().isObject(), json);
        // Malformed JSON is a failure only where JSON was announced.
        QCOMPARE(bool(decodeBody("{broken", contentType)), !json);
    }

    // A debug line that quotes a body holds a few KB of it at most.
    void debugLineQuotesABodyCapped()
    {
        QByteArray body = "{\"current_version\":null,\"pad\":\"" + QByteArray(3 * 1024 * 1024, 'p') + "\"}";
        m_service->script(kAdmin, "POST", FakeService::kVersionPath, Reply::json(200, body));
        auto version = checkedVersion(*prefs, m_service->settings());
        QVERIFY(version);
        const QStringList lines = test::DebugCapture::startingWith("Response checkAppVersion: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].size() < 2200, qPrintable(QString::number(lines[0].size())));
        QVERIFY(lines[0].endsWith(QStringLiteral(" ... (%1 bytes in all)").arg(body.size())));
    }
};

// The key API and the admin back-end behind a certificate that no trusted CA
// signed: every request fails before anything is sent.
class TstUntrustedCertificate : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<test::DebugCapture> m_debug;

private slots:
    void init()
    {
        m_service = std::make_unique<FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        // Its throw-away CA is not trusted: nothing installs it.
        m_debug = std::make_unique<test::DebugCapture>();
        m_service->scriptAllMirrors("POST", FakeService::kAllowedDomainPath, Reply::json(200, R"({"domains":["x"]})"));
        m_service->scriptAllMirrors("POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"snis":["x"]})"));
        m_service->scriptAllMirrors("POST", FakeService::kGetQrPath, Reply::json(200, R"({})"));
        m_service->script(kAdmin, "GET", FakeService::kLinksPath, Reply::json(200, "{\"faq_link\":\"https://faq.test\"}"));
    }
    void cleanup()
    {
        m_debug.reset();
        m_service.reset();
    }

    void keyApi()
    {
        QVERIFY(!QCoro::waitFor(Api::getAllowedDomains(m_service->settings(), 3000ms)));
        Api api(m_service->settings(), test::shortApiLimits());
        QVERIFY(!QCoro::waitFor(api.getAllowedSni()));
        QVERIFY(!QCoro::waitFor(api.getQrConnect(QStringLiteral("secret"))));
        const QStringList lines = test::DebugCapture::startingWith("SNIS RESPONSE: ");
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines)
            QVERIFY2(line.contains(QLatin1String("certificate"), Qt::CaseInsensitive), qPrintable(line));
        QVERIFY(m_service->requests().isEmpty());
    }

    void adminBackEnd()
    {
        auto links = fetchedLinks(m_service->settings());
        QVERIFY(links);
        QCOMPARE(links->faqLink(), m_service->settings().defaultLinks.value(QStringLiteral("faq_link")));
        const QStringList lines = test::DebugCapture::startingWith("ERROR: Links._getLinks: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QLatin1String("certificate"), Qt::CaseInsensitive), qPrintable(lines[0]));
        QVERIFY(m_service->requests().isEmpty());
    }
};

int main(int argc, char **argv)
{
    tovra::test::superviseDescendants();
    tovra::test::isolateHome();
    tovra::LogFile logFile;
    tovra::Log::Installed logInstalled(logFile);
    QCoreApplication app(argc, argv);
    tovra::setApplicationIdentity();
    // The untrusted service first: once a test has trusted a fake CA, it
    // stays trusted in this process.
    TstUntrustedCertificate untrusted;
    int failed = QTest::qExec(&untrusted, argc, argv);
    TstHostileAnswers hostile;
    failed += QTest::qExec(&hostile, argc, argv);
    return failed;
}

#include "tst_hostile_answers.moc"
