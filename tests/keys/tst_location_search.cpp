// The location search order, in process and through tovravpn-cli locations
// (a real child process reading the key store of the test's home).
#include "test_store.h"
#include "test_support.h"

#include "core/fuzzy_ratio.h"
#include "keys/location_search.h"
#include "keys/vpn_keys_provider.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

using namespace tovra;

class TstLocationSearch : public QObject {
    Q_OBJECT

    // The preference store of the run (made before and gone after the objects that read it).
    test::TestStore prefs;
private slots:
    void initTestCase();

    void order_data();
    void order();
    void scoresAreTheWeightedRatioOfLowerCasedTexts();
    void cliListsTheKeysOrder();
    void cliSearchOrder_data();
    void cliSearchOrder();
    void cliErrors_data();
    void cliErrors();

private:
    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run cli(const QStringList &args);

    QTemporaryDir m_workDir;
    VpnKeyPtr m_stored;
};

namespace {

VlessStaticPtr entry(const QString &title)
{
    auto e = std::make_shared<VlessStaticNew>();
    e->tag = title;
    e->title = title;
    return e;
}

std::vector<VlessStaticPtr> entries(const QStringList &titles)
{
    std::vector<VlessStaticPtr> list;
    for (const QString &t : titles)
        list.push_back(entry(t));
    return list;
}

QStringList titlesOf(const std::vector<LocationMatch> &matches)
{
    QStringList titles;
    for (const LocationMatch &m : matches)
        titles << m.entry->title;
    return titles;
}

QString link(int n, const QString &fragment)
{
    return QStringLiteral("vless://0a0a0a0a-1111-4222-8333-4444444444%1@n%1.example:443?security=tls&sni=s&type=tcp#%2")
        .arg(n, 2, 10, QLatin1Char('0'))
        .arg(fragment);
}

const QStringList kTitles = {QStringLiteral("Germany 1"), QStringLiteral("Netherlands 2"), QStringLiteral("Germany 3"),
                             QStringLiteral("Finland"), QStringLiteral("USA West")};

} // namespace

void TstLocationSearch::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli")));
    QVERIFY(m_workDir.isValid());

    // A key of five entries in the test's key store, for the command line.
    QStringList links;
    for (int i = 0; i < kTitles.size(); ++i)
        links << link(i, kTitles[i]);
    links[1] = link(1, QStringLiteral("Netherlands 2 [fast][cdn]"));
    m_stored = QCoro::waitFor(VpnKeyNew::extractFrom(links.join(QLatin1Char('\n')), KeySources()));
    QVERIFY(m_stored);
    QCOMPARE(int(m_stored->vlessStatics.size()), kTitles.size());
    VpnKeysProvider store(*prefs);
    QSignalSpy changed(&store, &VpnKeysProvider::changed);
    QTRY_VERIFY(store.isLoaded());
    QVERIFY(store.addKey(m_stored));
    store.saveNow();
}

void TstLocationSearch::order_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // One character scores every entry 0: the key's order reversed.
    QTest::newRow("one character") << QStringLiteral("g")
                                   << QStringList{"USA West", "Finland", "Germany 3", "Netherlands 2", "Germany 1"};
    // Nothing alike: every entry is still listed.
    QTest::newRow("nothing matches") << QStringLiteral("qqqq")
                                     << QStringList{"USA West", "Finland", "Germany 3", "Netherlands 2", "Germany 1"};
    // Both Germanys score 90; the later one comes first; then by score.
    QTest::newRow("two equal best") << QStringLiteral("germ")
                                    << QStringList{"Germany 3", "Germany 1", "Netherlands 2", "USA West", "Finland"};
    QTest::newRow("upper case typed") << QStringLiteral("GERM")
                                      << QStringList{"Germany 3", "Germany 1", "Netherlands 2", "USA West", "Finland"};
    QTest::newRow("a typo") << QStringLiteral("finlnd")
                            << QStringList{"Finland", "Netherlands 2", "Germany 3", "Germany 1", "USA West"};
}

void TstLocationSearch::order()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    const std::vector<LocationMatch> result = searchLocations(entries(kTitles), text);
    QCOMPARE(titlesOf(result), expected);
    for (size_t i = 1; i < result.size(); ++i)
        QVERIFY(result[i - 1].score >= result[i].score);
}

void TstLocationSearch::scoresAreTheWeightedRatioOfLowerCasedTexts()
{
    const std::vector<VlessStaticPtr> list = entries({"Hong Kong 7", "HONG KONG", "Ürümqi", "𝔸𝔹 Lab"});
    for (const QString &text : {QStringLiteral("Hong"), QStringLiteral("ÜRÜM"), QStringLiteral("𝔸𝔹")}) {
        for (const LocationMatch &m : searchLocations(list, text))
            QCOMPARE(m.score, weightedRatio(text.toLower(), m.entry->title.toLower()));
    }
    QCOMPARE(searchLocations({}, QStringLiteral("x")).size(), size_t(0));
}

TstLocationSearch::Run TstLocationSearch::cli(const QStringList &args)
{
    QProcess process;
    process.setWorkingDirectory(m_workDir.path());
    process.start(QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli"), args);
    Run r;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

void TstLocationSearch::cliListsTheKeysOrder()
{
    const Run r = cli({QStringLiteral("locations"), m_stored->id});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), kTitles.size());
    for (int i = 0; i < lines.size(); ++i) {
        const VlessStaticNew &e = *m_stored->vlessStatics[size_t(i)];
        OrderedJson expected = {
            {"tag", toStd(e.tag)}, {"title", toStd(e.title)}, {"location", nullptr}, {"tags", OrderedJson::array()}};
        if (e.location)
            expected["location"] = toStd(location(*e.location));
        for (const QString &t : e.tags)
            expected["tags"].push_back(toStd(t));
        QCOMPARE(lines[i], QByteArray::fromStdString(expected.dump()));
    }
    // The entry with tags and a country, as the key holds them.
    const OrderedJson second = OrderedJson::parse(lines[1].toStdString());
    QCOMPARE(QByteArray::fromStdString(second["title"].dump()), QByteArray(R"("Netherlands 2")"));
    QCOMPARE(QByteArray::fromStdString(second["location"].dump()), QByteArray(R"("Netherlands")"));
    QCOMPARE(QByteArray::fromStdString(second["tags"].dump()), QByteArray(R"(["fast","cdn"])"));
}

void TstLocationSearch::cliSearchOrder_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one character") << QStringLiteral("n");
    QTest::newRow("a word") << QStringLiteral("germany");
    QTest::newRow("mixed case and a typo") << QStringLiteral("NetherLnds");
}

void TstLocationSearch::cliSearchOrder()
{
    QFETCH(QString, text);
    const Run r = cli({QStringLiteral("locations"), m_stored->id, QStringLiteral("--search"), text});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    const std::vector<LocationMatch> expected = searchLocations(m_stored->vlessStatics, text);
    QCOMPARE(size_t(lines.size()), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const OrderedJson o = OrderedJson::parse(lines[qsizetype(i)].toStdString());
        QCOMPARE(fromStd(o["tag"].get<std::string>()), expected[i].entry->tag);
        QCOMPARE(fromStd(o["title"].get<std::string>()), expected[i].entry->title);
        QVERIFY(o["score"].is_number_integer());
        QCOMPARE(o["score"].get<int>(), expected[i].score);
    }
}

void TstLocationSearch::cliErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("error");
    const QByteArray usage = "usage: tovravpn-cli locations KEY_ID [--search TEXT]\n";
    QTest::newRow("no key id") << QStringList{"locations"} << usage;
    QTest::newRow("search without text") << QStringList{"locations", "x", "--search"} << usage;
    QTest::newRow("two ids") << QStringList{"locations", "x", "y"} << usage;
    QTest::newRow("unknown key") << QStringList{"locations", "no-such-key"} << QByteArray("no key with id no-such-key\n");
}

void TstLocationSearch::cliErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, error);
    const Run r = cli(args);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err, error);
}

TOVRA_TEST_MAIN(TstLocationSearch)
#include "tst_location_search.moc"
