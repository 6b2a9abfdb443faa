// The weighted ratio and its parts against values published by fuzzy-matching
// libraries (each row names where its figure is published), plus the rules of
// our own: a text of at most one character scores 0, and lengths count code
// points, not UTF-16 units.
#include "test_support.h"

#include "core/fuzzy_ratio.h"

#include <functional>

using namespace tovra;

class TstFuzzyRatio : public QObject {
    Q_OBJECT
private slots:
    void weightedRatioReference_data();
    void weightedRatioReference();
    void partsReference_data();
    void partsReference();
    void shortTextsScoreZero_data();
    void shortTextsScoreZero();
    void lengthsInCodePoints_data();
    void lengthsInCodePoints();
    void lengthWeights_data();
    void lengthWeights();
    void textsBeyondOneWord();
};

namespace {

// Sources of the published figures.
const char *const kRapidfuzzCpp = "rapidfuzz/rapidfuzz-cpp test/tests-fuzz.cpp (RatioTest)";
const char *const kTheFuzzReadme = "seatgeek/thefuzz README.rst (usage examples)";
const char *const kJavaPort = "xdrop/fuzzywuzzy test/.../algorithms/WeightedRatioTest.groovy (testWRatio)";
const char *const kDartPort = "pub.dev fuzzywuzzy (Dart) API docs, weightedRatio function example";
const char *const kRVignette = "CRAN fuzzywuzzyR vignette 'functionality of fuzzywuzzyR package' (Extract, Full_process, WRATIO)";
const char *const kFuzzySharp =
    "Raffinert.FuzzySharp examples on dotnetfiddle (Process.ExtractOne / ExtractTop, default WRatio scorer)";
const char *const kFuzzyWuzzyIssue = "seatgeek/fuzzywuzzy issue 328 (process.extractOne output)";
const char *const kLodestar = "CyrilB1531/lodestar wiki, page 'Fuzzy fuzz wratio' (a port that reproduces rapidfuzz's WRatio)";

using Part = std::function<double(std::u32string_view, std::u32string_view)>;

std::u32string cp(const QString &text)
{
    return fuzzy::codePoints(text);
}

} // namespace

void TstFuzzyRatio::weightedRatioReference_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("source");

    // The published pairs; where a library lower-cases by default (its
    // processor), the pair is given lower-cased, as the location search does.
    const auto row = [](const char *name, const char *a, const char *b, int expected, const char *source) {
        QTest::newRow(name) << QString::fromUtf8(a) << QString::fromUtf8(b) << expected << QString::fromUtf8(source);
    };
    row("equal", "new york mets", "new york mets", 100, kRapidfuzzCpp);
    row("partial match scaled by 0.9", "new york mets", "the wonderful new york mets", 90, kRapidfuzzCpp);
    row("misordered words scaled by 0.95", "new york mets vs atlanta braves", "atlanta braves vs new york mets", 95,
        kRapidfuzzCpp);
    row("both empty", "", "", 0, kRapidfuzzCpp);
    row("one empty", "test", "", 0, kRapidfuzzCpp);
    row("test / pesticide", "test", "pesticide", 68, kJavaPort);
    row("typos in a sentence", "the quick brown fox jimps ofver the small lazy dog",
        "the quick brown fox jumps over the small lazy dog", 97, kDartPort);
    row("jets / jets", "new york jets", "new york jets", 100, kRVignette);
    row("jets / giants", "new york jets", "new york giants", 79, kRVignette);
    row("jets / falcons", "new york jets", "atlanta falcons", 29, kRVignette);
    row("jets / cowboys", "new york jets", "dallas cowboys", 22, kRVignette);
    row("cowboys", "cowboys", "dallas cowboys", 90, kFuzzySharp);
    row("goolge / google", "goolge", "google", 83, kFuzzySharp);         // 83.33
    row("goolge / googleplus", "goolge", "googleplus", 75, kFuzzySharp); // 75.0
    row("goolge / plexoogl", "goolge", "plexoogl", 43, kFuzzySharp);     // 42.86
    row("goolge / bing (edge window)", "goolge", "bing", 36, kFuzzySharp);
    row("prefix of a long name", "america", "american futures and options exchange", 90, kFuzzyWuzzyIssue);
    row("one transposition", "apple pie", "appel pie", 89, kLodestar); // 88.89
}

void TstFuzzyRatio::weightedRatioReference()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QFETCH(QString, source);
    const QByteArray where = source.toUtf8();
    QVERIFY2(weightedRatio(a, b) == expected, where.constData());
    QVERIFY2(weightedRatio(b, a) == expected, where.constData());
    QVERIFY2(WeightedRatioQuery(a).score(b) == expected, where.constData());
    QCOMPARE(weightedRatio(cp(a), cp(b)), expected);
}

void TstFuzzyRatio::partsReference_data()
{
    QTest::addColumn<Part>("part");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QString>("source");

    const auto row = [](const char *name, Part part, const QString &a, const QString &b, double expected, const char *source) {
        QTest::newRow(name) << part << a << b << expected << QString::fromUtf8(source);
    };
    const QString mets = QStringLiteral("new york mets");
    const QString wonderful = QStringLiteral("the wonderful new york mets");
    row("ratio, part of the other", fuzzy::ratio, mets, wonderful, 65, kRapidfuzzCpp);
    row("partial ratio, contained", fuzzy::partialRatio, mets, wonderful, 100, kRapidfuzzCpp);
    row("token set, odd characters", fuzzy::tokenSetRatio, QStringLiteral("a{"), QStringLiteral("{b"), 50, kRapidfuzzCpp);
    row("partial token set", fuzzy::partialTokenSetRatio, QStringLiteral("new york mets vs atlanta braves"),
        QStringLiteral("new york city mets - atlanta braves"), 100, kRapidfuzzCpp);
    row("partial ratio, short needle", fuzzy::partialRatio, QStringLiteral("001"), QStringLiteral("220222"), 100.0 / 3,
        kRapidfuzzCpp);
    row("partial ratio, repeated words", fuzzy::partialRatio, QStringLiteral("physics 2 vid"),
        QStringLiteral("study physics physics 2 video"), 100, kRapidfuzzCpp);
    // Needles longer than 64 characters (several words of the bit-parallel count).
    row("partial ratio, long texts cut at the edge", fuzzy::partialRatio,
        QStringLiteral("er merkantilismus f/rderte handel und verkehr mit teils marktkonformen, teils dirigistischen ma_nahmen."),
        QStringLiteral(
            "ils marktkonformen, teils dirigistischen ma_nahmen. an der schwelle zum 19. jahrhundert entstand ein neu"),
        66.2337662, kRapidfuzzCpp);
    const QString a65 = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaabacaaaaaaaabaaabaaaaaaaababbbbbbbbbbabbcb");
    const QString b65 = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaababaaaaaaaabaaabaaaaaaaababbbbbbbbbbabbcb");
    row("partial ratio, 65 characters", fuzzy::partialRatio, a65, b65, 98.4615385, kRapidfuzzCpp);
    row("partial ratio, 65 characters, swapped", fuzzy::partialRatio, b65, a65, 98.4615385, kRapidfuzzCpp);
    // thefuzz prints these rounded to integers.
    row("ratio, one character more", fuzzy::ratio, QStringLiteral("this is a test"), QStringLiteral("this is a test!"), 97,
        kTheFuzzReadme);
    row("partial ratio, one character more", fuzzy::partialRatio, QStringLiteral("this is a test"),
        QStringLiteral("this is a test!"), 100, kTheFuzzReadme);
    const QString bear1 = QStringLiteral("fuzzy wuzzy was a bear");
    const QString bear2 = QStringLiteral("wuzzy fuzzy was a bear");
    row("ratio, swapped words", fuzzy::ratio, bear1, bear2, 91, kTheFuzzReadme);
    row("token sort, swapped words", fuzzy::tokenSortRatio, bear1, bear2, 100, kTheFuzzReadme);
    const QString bear3 = QStringLiteral("fuzzy was a bear");
    const QString bear4 = QStringLiteral("fuzzy fuzzy was a bear");
    row("token sort, repeated word", fuzzy::tokenSortRatio, bear3, bear4, 84, kTheFuzzReadme);
    row("token set, repeated word", fuzzy::tokenSetRatio, bear3, bear4, 100, kTheFuzzReadme);
}

void TstFuzzyRatio::partsReference()
{
    QFETCH(Part, part);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(double, expected);
    QFETCH(QString, source);
    const double got = part(cp(a), cp(b));
    // Figures published as integers are rounded; the others to 7 places.
    const bool integer = expected == double(int(expected));
    const double tolerance = integer && source == QLatin1String(kTheFuzzReadme) ? 0.5 : 1e-6;
    QVERIFY2(std::abs(got - expected) <= tolerance,
             qPrintable(QStringLiteral("%1 instead of %2 (%3)").arg(got, 0, 'f', 7).arg(expected).arg(source)));
}

void TstFuzzyRatio::shortTextsScoreZero_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("one letter in a title") << QStringLiteral("g") << QStringLiteral("germany 1");
    QTest::newRow("one letter, equal") << QStringLiteral("g") << QStringLiteral("g");
    QTest::newRow("a title against one letter") << QStringLiteral("netherlands") << QStringLiteral("n");
    QTest::newRow("a space") << QStringLiteral(" ") << QStringLiteral("usa 1");
    // Also thefuzz's test: its default processing leaves "Á" one letter.
    QTest::newRow("one accented letter") << QStringLiteral("Á") << QStringLiteral("ABCD");
    QTest::newRow("one character beyond 16 bits") << QStringLiteral("𝔸") << QStringLiteral("𝔸𝔹𝔸");
}

void TstFuzzyRatio::shortTextsScoreZero()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QCOMPARE(weightedRatio(a, b), 0);
    QCOMPARE(weightedRatio(b, a), 0);
    QCOMPARE(WeightedRatioQuery(a).score(b), 0);
}

void TstFuzzyRatio::lengthsInCodePoints_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    // Two characters of four UTF-16 units each are two characters.
    QTest::newRow("two characters beyond 16 bits") << QStringLiteral("𝔸𝔹") << QStringLiteral("𝔸𝔹") << 100;
    // 3 against 5 characters (ratio 1.67: partial ratios count, 100 x 0.9);
    // counted in UTF-16 units (6 against 8) the plain ratio would decide.
    QTest::newRow("length ratio by characters") << QStringLiteral("𝔸𝔹𝔻") << QStringLiteral("𝔸𝔹𝔻xy") << 90;
    // Cyrillic and Chinese text (thefuzz only asserts "not 0" for these).
    QTest::newRow("cyrillic") << QStringLiteral("психолог") << QStringLiteral("психотерапевт") << 69;
    QTest::newRow("chinese") << QStringLiteral("我了解数学") << QStringLiteral("我学数学") << 67;
}

void TstFuzzyRatio::lengthsInCodePoints()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(weightedRatio(a, b), expected);
    QCOMPARE(WeightedRatioQuery(a).score(b), expected);
}

void TstFuzzyRatio::lengthWeights_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    // A 2-letter text contained in longer ones: the partial ratio is 100.
    QTest::newRow("1.5 times: partials at 0.9") << QStringLiteral("ab") << QStringLiteral("xab") << 90;
    QTest::newRow("under 1.5 times: plain ratio") << QStringLiteral("abc") << QStringLiteral("abcx") << 86;
    QTest::newRow("8 times: still 0.9") << QStringLiteral("ab") << QStringLiteral("xxxxxxxxxxxxxxab") << 90;
    QTest::newRow("more than 8 times: 0.6") << QStringLiteral("ab") << QStringLiteral("xxxxxxxxxxxxxxxab") << 60;
    // A shared word makes the partial word ratio 100: 100 x 0.95 x 0.9.
    QTest::newRow("shared word") << QStringLiteral("zz usa") << QStringLiteral("usa west coast 1") << 86;
}

void TstFuzzyRatio::lengthWeights()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(weightedRatio(a, b), expected);
}

void TstFuzzyRatio::textsBeyondOneWord()
{
    // 200-character texts: several words of the bit-parallel count, checked
    // against the definition (2 x common subsequence / sum of lengths).
    QString a;
    QString b;
    for (int i = 0; i < 40; ++i) {
        a += QStringLiteral("ab") + QChar(u'c' + i % 5) + QStringLiteral("d ");
        b += QStringLiteral("a") + QChar(u'c' + i % 5) + QStringLiteral("dxe");
    }
    const std::u32string ua = cp(a);
    const std::u32string ub = cp(b);
    std::vector<std::vector<int>> dp(ua.size() + 1, std::vector<int>(ub.size() + 1, 0));
    for (size_t i = 1; i <= ua.size(); ++i)
        for (size_t j = 1; j <= ub.size(); ++j)
            dp[i][j] = ua[i - 1] == ub[j - 1] ? dp[i - 1][j - 1] + 1 : std::max(dp[i - 1][j], dp[i][j - 1]);
    const double expected = 200.0 * dp[ua.size()][ub.size()] / double(ua.size() + ub.size());
    QVERIFY(std::abs(fuzzy::ratio(ua, ub) - expected) < 1e-9);
    QVERIFY(std::abs(fuzzy::ratio(ub, ua) - expected) < 1e-9);
}

TOVRA_TEST_MAIN(TstFuzzyRatio)
#include "tst_fuzzy_ratio.moc"
