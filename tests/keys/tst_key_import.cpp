// Key import: links and base64 text offline, subscription links against the
// fake service on loopback (HTTPS with its own CA), recognition by the
// allowed-domain list, and the base64 form of a key.
#include "debug_capture.h"
#include "test_support.h"

#include "backend/allowed_domains.h"
#include "backend/http_request.h"
#include "core/settings.h"
#include "fake_service.h"
#include "keys/vpn_key.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTask>

using namespace tovra;
using namespace tovra::fake;
using tovra::test::DebugCapture;

class TstKeyImport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void offline_data();
    void offline();
    void newKeyShape();
    void base64RoundTrip();
    void emptyKeyBase64();
    void longListOffTheEventLoop_data();
    void longListOffTheEventLoop();
    void isTovraKey_data();
    void isTovraKey();

    void firstMirrorTimesOutAtTheRealLimit();
    void failedMirrorsAreSkipped();
    void endlessSubscriptionMovesToTheNextMirror();
    void hugeAnswersSayWhatHappened_data();
    void hugeAnswersSayWhatHappened();
    void nonOkSuccessEndsWithoutAnotherMirror_data();
    void nonOkSuccessEndsWithoutAnotherMirror();
    void allMirrorsFailing();
    void emptyAllowedListUsesTheMirrors();
    void foreignLinkFetchedAsTyped();
    void foreignLinkFailing();
    void untrustedCertificateFails();

private:
    QString serviceLink(const QString &path) const
    {
        return QStringLiteral("https://sub.tovra.test:%1%2").arg(m_fake.subscriptionPort()).arg(path);
    }
    // Where the imports fetch subscriptions: the fake service's mirrors; the
    // service's own keys by the test's allowed-domain list.
    KeySources sources() const { return KeySources{m_fake.settings().subscriptionMirrorHosts, m_allowed.get()}; }
    VpnKeyPtr extract(const QString &text, std::chrono::milliseconds limit = std::chrono::milliseconds(1500)) const
    {
        return QCoro::waitFor(VpnKeyNew::extractFrom(text, sources(), limit));
    }
    QList<Request> subscriptionRequests() const
    {
        QList<Request> out;
        for (const Request &r : m_fake.requests())
            if (m_fake.subscriptionHosts().contains(r.listener))
                out << r;
        return out;
    }

    FakeService m_fake;
    std::unique_ptr<AllowedDomains> m_allowed;
};

namespace {

const QString kLinkA = QStringLiteral(
    "vless://0a0a0a0a-1111-4222-8333-444444444444@a.example:443?security=reality&sni=s&pbk=P&sid=1&fp=chrome&type=tcp#Germany 1");
const QString kLinkB =
    QStringLiteral("vless://0b0b0b0b-1111-4222-8333-444444444444@b.example:8443?security=tls&type=ws#Netherlands 2");
const QString kNoPbk = QStringLiteral(
    "vless://0c0c0c0c-1111-4222-8333-444444444444@c.example:443?security=reality&sni=s&sid=1&fp=chrome&type=tcp#USA");

QString b64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}
QString b64url(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

QStringList titles(const VpnKeyPtr &key)
{
    QStringList out;
    for (const VlessStaticPtr &e : key->vlessStatics)
        out << e->title;
    return out;
}

Reply answer(int status, const QByteArray &body)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

} // namespace

void TstKeyImport::initTestCase()
{
    QVERIFY2(m_fake.start(), qPrintable(m_fake.errorString()));
}

void TstKeyImport::init()
{
    trustExtraCaFiles(m_fake.settings().extraCaFiles);
    m_allowed = std::make_unique<AllowedDomains>(m_fake.settings());
    m_allowed->domains() = {QStringLiteral("tovra.test")};
    m_fake.clearScripts();
    m_fake.clearRequests();
    for (const QString &host : m_fake.subscriptionHosts())
        m_fake.setRefusing(host, false);
}

void TstKeyImport::offline_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("titles"); // empty: no key

    const QStringList none;
    QTest::newRow("two links on two lines") << kLinkA + "\n" + kLinkB << QStringList{"Germany 1", "Netherlands 2"};
    QTest::newRow("CR LF between links") << kLinkA + "\r\n" + kLinkB + "\r\n" << QStringList{"Germany 1", "Netherlands 2"};
    QTest::newRow("text around links") << "my keys:\n" + kLinkB + "\nthanks" << QStringList{"Netherlands 2"};
    QTest::newRow("comment after a space joins the link") << kLinkB + " (spare) Sweden 9" << QStringList{"Sweden 2"};
    QTest::newRow("a bad link is dropped") << kNoPbk + "\n" + kLinkA << QStringList{"Germany 1"};
    QTest::newRow("only bad links") << kNoPbk << none;
    QTest::newRow("base64") << b64(kLinkA + "\n" + kLinkB) << QStringList{"Germany 1", "Netherlands 2"};
    QTest::newRow("base64 of three, one without pbk")
        << b64(kLinkA + "\n" + kNoPbk + "\n" + kLinkB) << QStringList{"Germany 1", "Netherlands 2"};
    QTest::newRow("base64 ending in a line break") << b64(kLinkA) + "\n" << none;
    QTest::newRow("base64 with a space inside") << b64(kLinkA).insert(8, QLatin1Char(' ')) << none;
    QTest::newRow("base64 with a leading space") << " " + b64(kLinkA) << none;
    QTest::newRow("URL-safe base64") << b64url(kLinkA + "\n" + kLinkB + "?") << QStringList{"Germany 1", "Netherlands 2"};
    QTest::newRow("base64 without padding") << b64(kLinkA + "1").remove(QLatin1Char('=')) << QStringList{"Germany 11"};
    QTest::newRow("base64 of text without links") << b64(QStringLiteral("hello")) << none;
    QTest::newRow("base64 of invalid UTF-8") << QStringLiteral("/w==") << none;
    QTest::newRow("padding in the middle") << b64(QStringLiteral("ab")) + b64(kLinkA) << none;
    QTest::newRow("shorter than eight characters") << QStringLiteral("https:/") << none;
    QTest::newRow("empty") << QString() << none;
    QTest::newRow("upper-case scheme is no subscription") << QStringLiteral("HTTPS://sub.tovra.test/x") << none;
}

void TstKeyImport::offline()
{
    QFETCH(QString, text);
    QFETCH(QStringList, titles);
    const VpnKeyPtr key = extract(text);
    if (titles.isEmpty()) {
        QVERIFY(!key);
    } else {
        QVERIFY(key);
        QCOMPARE(::titles(key), titles);
    }
    QVERIFY(m_fake.requests().isEmpty());
}

void TstKeyImport::newKeyShape()
{
    DebugCapture capture(DebugCapture::Echo::Off);
    const VpnKeyPtr key = extract(kLinkA + "\n" + kLinkA);
    QVERIFY(key);
    QCOMPARE(QUuid::fromString(key->id).version(), QUuid::Random);
    QCOMPARE(key->id.size(), 36);
    QCOMPARE(key->title, QString());
    QVERIFY(!key->subscriptionLink);
    QCOMPARE(key->vlessStatics.size(), 2u);
    QCOMPARE(key->vlessStatics[0]->staticLink, kLinkA);
    QVERIFY(key->vlessStatics[0]->tag != key->vlessStatics[1]->tag);
    QVERIFY(!key->autoVlessStatic && !key->currentVlessStatic);
    QVERIFY(extract(kLinkA)->id != key->id);
    QVERIFY(DebugCapture::noneContains(QStringLiteral("0a0a0a0a")));
}

void TstKeyImport::base64RoundTrip()
{
    const VpnKeyPtr key = extract(kLinkA + "\n" + kLinkB);
    QVERIFY(key);
    const QString text = VpnKeyNew::collectVlessStaticsToBase64(*key);
    QCOMPARE(text, b64(kLinkA + "\n" + kLinkB)); // no trailing line break, padded
    const VpnKeyPtr again = extract(text);
    QVERIFY(again);
    QCOMPARE(again->vlessStatics.size(), 2u);
    QCOMPARE(again->vlessStatics[0]->staticLink, kLinkA);
    QCOMPARE(again->vlessStatics[1]->staticLink, kLinkB);
    QVERIFY(again->id != key->id);
    QVERIFY(again->vlessStatics[0]->tag != key->vlessStatics[0]->tag);
}

void TstKeyImport::emptyKeyBase64()
{
    VpnKeyNew key;
    QCOMPARE(VpnKeyNew::collectVlessStaticsToBase64(key), QString());
    QVERIFY(!extract(QString()));
}

void TstKeyImport::longListOffTheEventLoop_data()
{
    QTest::addColumn<bool>("asBase64");
    QTest::newRow("links") << false;
    QTest::newRow("base64 of links") << true;
}

// A list long enough to be recognised on a worker thread gives the same key
// as line-by-line recognition, in order, the event loop keeps turning, and
// the key is the caller's alone.
void TstKeyImport::longListOffTheEventLoop()
{
    QFETCH(bool, asBase64);
    QStringList links;
    for (int i = 0; i < 3000; ++i)
        links << QStringLiteral("vless://%1-1111-4222-8333-444444444444@node%2.example.net:443?security=reality&sni=cdn%2."
                                "example&pbk=Z3nUf9lD0xA2kq8s1bLkqH0m5P6iYQv7wR3tJcE4nFo&sid=6ba85179e30d4fc2&fp=chrome"
                                "&type=tcp#Germany %2")
                     .arg(10000000 + i)
                     .arg(i);
    links.insert(7, QStringLiteral("vless://broken"));
    const QString joined = links.join(QLatin1Char('\n'));
    const QString text = asBase64 ? QString::fromLatin1(joined.toUtf8().toBase64()) : joined;
    QVERIFY(text.size() > 64 * 1024);

    int turns = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(0);
    const VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(text, sources()));
    ticker.stop();
    QVERIFY(key);
    QVERIFY(turns > 0);
    // The caller owns the key alone: no copy is left behind with the worker's
    // result, so a key the caller drops is freed there and then.
    QCOMPARE(key.use_count(), 1L);
    QCOMPARE(key->vlessStatics.size(), size_t(3000));
    for (size_t i = 0; i < key->vlessStatics.size(); i += 499) {
        const int line = int(i) < 7 ? int(i) : int(i) + 1;
        const VlessStaticPtr one = VlessStaticNew::fromStaticLink(links.at(line));
        QVERIFY(one);
        QCOMPARE(key->vlessStatics[i]->staticLink, one->staticLink);
        QCOMPARE(key->vlessStatics[i]->title, one->title);
    }
}

void TstKeyImport::isTovraKey_data()
{
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("own");

    const QStringList list{"tovra.test", "tovra-mirror.example"};
    QTest::newRow("empty list, empty text") << QStringList() << QString() << true;
    QTest::newRow("empty list, any text") << QStringList() << QStringLiteral("https://elsewhere.example/x") << true;
    QTest::newRow("listed") << list << QStringLiteral("https://sub.tovra.test/abc") << true;
    QTest::newRow("second listed") << list << QStringLiteral("vless://u@x.tovra-mirror.example:1") << true;
    QTest::newRow("not listed") << list << QStringLiteral("https://elsewhere.example/x") << false;
    QTest::newRow("case-sensitive") << list << QStringLiteral("https://sub.TOVRA.test/abc") << false;
    QTest::newRow("anywhere in the text") << list << QStringLiteral("https://evil.example/?r=tovra.test") << true;
}

void TstKeyImport::isTovraKey()
{
    QFETCH(QStringList, domains);
    QFETCH(QString, text);
    QFETCH(bool, own);
    m_allowed->domains() = domains;
    QCOMPARE(VpnKeyNew::isTovraKey(text, m_allowed->domains()), own);
}

void TstKeyImport::firstMirrorTimesOutAtTheRealLimit()
{
    const QString path = QStringLiteral("/sub/a1b2c3");
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", path, Reply::stall(200, b64(kLinkA).toLatin1()));
    m_fake.script(QStringLiteral("127.0.0.3"), "GET", path, answer(200, b64(kLinkA + "\n" + kLinkB).toLatin1()));
    const QString typed = serviceLink(path + QStringLiteral("?fmt=b64"));

    DebugCapture capture(DebugCapture::Echo::Off);
    QElapsedTimer clock;
    clock.start();
    const VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(typed, sources()));
    const qint64 waited = clock.elapsed();

    QVERIFY(key);
    QCOMPARE(key->subscriptionLink, std::optional(typed));
    QCOMPARE(titles(key), (QStringList{"Germany 1", "Netherlands 2"}));
    QVERIFY2(waited >= VpnKeyNew::kRequestTimeout.count() - 50, qPrintable(QString::number(waited)));

    const QList<Request> requests = subscriptionRequests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].listener, QStringLiteral("127.0.0.2"));
    QCOMPARE(requests[1].listener, QStringLiteral("127.0.0.3"));
    for (const Request &r : requests) {
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, path + QStringLiteral("?fmt=b64"));
        QCOMPARE(r.host, r.listener); // the mirror's host replaced the link's own
        QCOMPARE(r.port, m_fake.subscriptionPort());
    }
    QVERIFY(m_fake.unexpected().isEmpty());
    // The subscription link is a secret: no debug line names it.
    QVERIFY(DebugCapture::noneContains(QStringLiteral("a1b2c3")));
    QVERIFY(!DebugCapture::lines().isEmpty());
}

void TstKeyImport::failedMirrorsAreSkipped()
{
    const QString path = QStringLiteral("/sub/skip");
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", path, answer(404, "gone"));
    m_fake.script(QStringLiteral("127.0.0.3"), "GET", path, answer(503, "busy"));
    m_fake.script(QStringLiteral("127.0.0.4"), "GET", path, Reply::close());
    Reply slow = answer(200, b64(kLinkB).toLatin1());
    slow.delayMs = 1500;
    m_fake.script(QStringLiteral("127.0.0.5"), "GET", path, slow);
    m_fake.setRefusing(QStringLiteral("127.0.0.6"), true);
    m_fake.script(QStringLiteral("127.0.0.7"), "GET", path, answer(200, (kLinkA + "\n").toUtf8()));
    m_fake.script(QStringLiteral("127.0.0.8"), "GET", path, answer(200, b64(kLinkB).toLatin1()));

    const VpnKeyPtr key = extract(serviceLink(path), std::chrono::milliseconds(500));
    QVERIFY(key);
    QCOMPARE(titles(key), QStringList{"Germany 1"}); // plain links from the mirror at 127.0.0.7
    // Mirrors in order. Qt's HTTP stack itself resends a request whose
    // connection closed before any answer, so a mirror may see it more than once.
    QStringList asked;
    for (const Request &r : subscriptionRequests())
        if (asked.isEmpty() || asked.last() != r.listener)
            asked << r.listener;
    QCOMPARE(asked, (QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.7"}));
}

// A subscription body past 32 MiB fails that mirror while it streams; the
// next mirror is asked.
void TstKeyImport::endlessSubscriptionMovesToTheNextMirror()
{
    const QString path = QStringLiteral("/sub/endless");
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", path, Reply::endless(200, (kLinkB + "#").toUtf8()));
    m_fake.script(QStringLiteral("127.0.0.3"), "GET", path, answer(200, b64(kLinkA).toLatin1()));
    const qint64 sentBefore = m_fake.endlessBytesSent();
    DebugCapture capture(DebugCapture::Echo::Off);
    const VpnKeyPtr key = extract(serviceLink(path), std::chrono::milliseconds(20000));
    QVERIFY(key);
    QCOMPARE(titles(key), QStringList{"Germany 1"});
    const qint64 sent = m_fake.endlessBytesSent() - sentBefore;
    QVERIFY2(sent > HttpLimits::kMaxSubscriptionBytes && sent < HttpLimits::kMaxSubscriptionBytes + 16 * 1024 * 1024,
             qPrintable(QString::number(sent)));
    QCOMPARE(DebugCapture::startingWith(QStringLiteral("extractFrom error: mirror 1: ")),
             QStringList{"extractFrom error: mirror 1: the answer is larger than 33554432 bytes"});
}

// A compressed body that expands past the cap and an answer whose headers
// alone are huge fail their mirror as what they are, not as a time-out, and
// the next mirror is asked.
void TstKeyImport::hugeAnswersSayWhatHappened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("gzip expanding to 10 GiB") << "gzip"
                                              << "the answer is larger than 33554432 bytes";
    QTest::newRow("1 MiB header") << "header"
                                  << "the answer's headers are too large or malformed to be read";
}
void TstKeyImport::hugeAnswersSayWhatHappened()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString path = QStringLiteral("/sub/huge");
    Reply huge = kind == QLatin1String("gzip") ? Reply::gzipBomb(200, 10LL * 1024 * 1024 * 1024)
                                               : answer(200, b64(kLinkB).toLatin1());
    if (kind == QLatin1String("header"))
        huge.headers << qMakePair(QByteArray("X-Padding"), QByteArray(1024 * 1024, 'h'));
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", path, huge);
    m_fake.script(QStringLiteral("127.0.0.3"), "GET", path, answer(200, b64(kLinkA).toLatin1()));
    DebugCapture capture(DebugCapture::Echo::Off);
    const VpnKeyPtr key = extract(serviceLink(path), std::chrono::milliseconds(20000));
    QVERIFY(key);
    QCOMPARE(titles(key), QStringList{"Germany 1"});
    QCOMPARE(DebugCapture::startingWith(QStringLiteral("extractFrom error: mirror 1: ")),
             QStringList{QStringLiteral("extractFrom error: mirror 1: ") + error});
}

void TstKeyImport::nonOkSuccessEndsWithoutAnotherMirror_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("204") << 204 << QByteArray();
    QTest::newRow("203 with links") << 203 << b64(kLinkA).toLatin1();
    QTest::newRow("200 without usable links") << 200 << QByteArray("nothing here");
    QTest::newRow("200 empty") << 200 << QByteArray();
}

void TstKeyImport::nonOkSuccessEndsWithoutAnotherMirror()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const QString path = QStringLiteral("/sub/stop");
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", path, answer(status, body));
    m_fake.script(QStringLiteral("127.0.0.3"), "GET", path, answer(200, b64(kLinkA).toLatin1()));
    QVERIFY(!extract(serviceLink(path)));
    QCOMPARE(subscriptionRequests().size(), 1);
}

void TstKeyImport::allMirrorsFailing()
{
    for (const QString &host : m_fake.subscriptionHosts())
        m_fake.setRefusing(host, true);
    QVERIFY(!extract(serviceLink(QStringLiteral("/sub/none"))));
    for (const QString &host : m_fake.subscriptionHosts())
        m_fake.setRefusing(host, false);

    // Ten answers of 500: ten attempts, then none.
    for (const QString &host : m_fake.subscriptionHosts())
        m_fake.script(host, "GET", QStringLiteral("/sub/none"), answer(500, "x"));
    QVERIFY(!extract(serviceLink(QStringLiteral("/sub/none"))));
    QCOMPARE(subscriptionRequests().size(), 10);
}

void TstKeyImport::emptyAllowedListUsesTheMirrors()
{
    m_allowed->domains().clear();
    const QString path = QStringLiteral("/sub/anyhost");
    m_fake.script(QStringLiteral("127.0.0.2"), "GET", path, answer(200, b64(kLinkA).toLatin1()));
    const QString typed = QStringLiteral("https://127.0.0.9:%1%2").arg(m_fake.subscriptionPort()).arg(path);
    const VpnKeyPtr key = extract(typed);
    QVERIFY(key);
    QCOMPARE(key->subscriptionLink, std::optional(typed));
    QCOMPARE(subscriptionRequests().size(), 1);
    QCOMPARE(subscriptionRequests()[0].listener, QStringLiteral("127.0.0.2")); // never the link's own host
}

void TstKeyImport::foreignLinkFetchedAsTyped()
{
    const QString path = QStringLiteral("/their/list");
    m_fake.script(QStringLiteral("127.0.0.9"), "GET", path, answer(200, (kLinkB + "\n" + kLinkA).toUtf8()));
    const QString typed = QStringLiteral("https://127.0.0.9:%1%2?k=v").arg(m_fake.subscriptionPort()).arg(path);
    QVERIFY(!VpnKeyNew::isTovraKey(typed, m_allowed->domains()));
    const VpnKeyPtr key = extract(typed);
    QVERIFY(key);
    QCOMPARE(key->subscriptionLink, std::optional(typed));
    QCOMPARE(titles(key), (QStringList{"Netherlands 2", "Germany 1"}));
    QCOMPARE(subscriptionRequests().size(), 1);
    QCOMPARE(subscriptionRequests()[0].listener, QStringLiteral("127.0.0.9"));
    QCOMPARE(subscriptionRequests()[0].path, path + QStringLiteral("?k=v"));
}

void TstKeyImport::foreignLinkFailing()
{
    const QString path = QStringLiteral("/their/broken");
    m_fake.script(QStringLiteral("127.0.0.9"), "GET", path, answer(503, b64(kLinkA).toLatin1()));
    QVERIFY(!extract(QStringLiteral("https://127.0.0.9:%1%2").arg(m_fake.subscriptionPort()).arg(path)));
    QCOMPARE(subscriptionRequests().size(), 1);

    // A foreign link that is no valid URL is not fetched at all.
    QVERIFY(!extract(QStringLiteral("https://exa mple.org/x")));
    QCOMPARE(subscriptionRequests().size(), 1);
}

void TstKeyImport::untrustedCertificateFails()
{
    // A second service with its own CA, which nothing trusts.
    FakeService other;
    QVERIFY2(other.start(), qPrintable(other.errorString()));
    const QString path = QStringLiteral("/sub/untrusted");
    for (const QString &host : other.subscriptionHosts())
        other.script(host, "GET", path, answer(200, b64(kLinkA).toLatin1()));
    QVERIFY(!extract(QStringLiteral("https://sub.tovra.test:%1%2").arg(other.subscriptionPort()).arg(path)));
    QVERIFY(other.requests().isEmpty()); // no request got past the handshake
}

TOVRA_TEST_MAIN(TstKeyImport)
#include "tst_key_import.moc"
