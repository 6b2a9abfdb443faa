// The bundled assets as the installed client finds them: every image path the
// sources name exists in the run folder and decodes, every location's two
// flags do, and both font families load under their names and draw every
// character of both text catalogues. The pixel family "tovra" is checked at
// every size the screens draw it at: its pixels sit on the screen's grid, and
// Russian letters that look alike in a careless pixel font stay apart.

#include "test_support.h"

#include "i18n/locale_custom.h"
#include "keys/vless_location.h"
#include "ui/style/fonts.h"
#include "ui/style/text_styles.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>
#include <utility>

using namespace tovra;

namespace {

QString runPath(const QString &relative)
{
    return QDir(test::runDir()).filePath(relative);
}

// Every "assets/....<ext>" string literal in the source tree, with the files
// that name it.
QMap<QString, QStringList> assetLiteralsInSources()
{
    static const QRegularExpression literal(
        QStringLiteral(R"re("(assets/[A-Za-z0-9_./()-]+\.(?:webp|png|jpg|jpeg|ico|svg|gif))")re"));
    QMap<QString, QStringList> found;
    const QString srcDir = QStringLiteral(TOVRA_SOURCE_DIR "/src");
    QDirIterator it(srcDir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = literal.globalMatch(text); m.hasNext();)
            found[m.next().captured(1)].append(QDir(srcDir).relativeFilePath(file));
    }
    return found;
}

void verifyImage(const QString &relative)
{
    const QString path = runPath(relative);
    QVERIFY2(QFile::exists(path), qPrintable(relative + QStringLiteral(" is missing from the run folder")));
    QImageReader reader(path);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(relative + QStringLiteral(": ") + reader.errorString()));
    QVERIFY(image.width() > 0 && image.height() > 0);
}

// Every character the screens can show from the catalogues, plus the
// literals they print next to them.
QList<char32_t> catalogueCharacters()
{
    QSet<char32_t> chars;
    auto add = [&](const QString &text) {
        for (const char32_t c : text.toUcs4())
            if (c >= 0x20)
                chars.insert(c);
    };
    for (const LocaleTable *table : LocaleCustom::locales())
        for (const LocaleTable::Entry &entry : table->entries())
            add(entry.text);
    for (const LocaleTable *table : LocaleCustom::locales())
        add(LocaleCustom::localeName(*table));
    add(QStringLiteral("— … Tovra VPN v1.4.20 (auto) N/A Info paste"));
    QList<char32_t> sorted(chars.begin(), chars.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// The sizes and weights at which the screens draw "tovra": button labels 14
// (weight 300, which the regular face draws), dialog titles, entry fields,
// card titles, settings rows and the location rows 16 (also bold), tab
// labels 18 bold and the hint of an empty entry field 18, the window's
// title 20; the paste label shrinks to 12 on a narrow window.
struct UsedSize {
    int pixels;
    int weight;
};
const UsedSize kTovraSizes[] = {{12, 400}, {14, 300}, {14, 400}, {16, 100}, {16, 400}, {16, 700},
                                {18, 400}, {18, 700}, {20, 400}};

void addTovraSizeRows()
{
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("weight");
    for (const UsedSize &used : kTovraSizes)
        QTest::addRow("%d px, weight %d", used.pixels, used.weight) << used.pixels << used.weight;
}

// `text` drawn black on white in `font`, one bit a pixel (grey counts as ink
// from half its darkness), cropped to the ink: what a reader sees, wherever
// it sits in its cell.
QImage inkOf(const QString &text, const QFont &font)
{
    const QFontMetrics fm(font);
    QImage canvas(fm.horizontalAdvance(text) + 2 * fm.height(), 3 * fm.height(), QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(fm.height(), fm.height() + fm.ascent(), text);
    }
    QImage bits(canvas.size(), QImage::Format_Mono);
    bits.fill(0);
    QRect ink;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (qGray(canvas.pixel(x, y)) < 128) {
                bits.setPixel(x, y, 1);
                ink |= QRect(x, y, 1, 1);
            }
    return ink.isEmpty() ? QImage() : bits.copy(ink);
}

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return std::numeric_limits<int>::max();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixelIndex(x, y) != b.pixelIndex(x, y);
    return count;
}

// Drawn even with smoothing allowed, every pixel of the text is fully ink
// or fully paper: the face's pixels fall on whole screen pixels.
void verifyOnGrid(QFont font)
{
    font.setStyleStrategy(QFont::PreferAntialias);
    const QString text = QStringLiteral("ввести ключ купить новый ключ *required АБВЖЩЯ");
    const QFontMetrics fm(font);
    QImage canvas(fm.horizontalAdvance(text) + 8, fm.height() + 8, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(4, 4 + fm.ascent(), text);
    }
    int ink = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const int grey = qGray(canvas.pixel(x, y));
            QVERIFY2(grey == 0 || grey == 255, qPrintable(QStringLiteral("grey %1 at %2,%3").arg(grey).arg(x).arg(y)));
            ink += grey == 0;
        }
    QVERIFY(ink > 100);
}

QString letters(char32_t first, char32_t last)
{
    QString out;
    for (char32_t c = first; c <= last; ++c)
        out += QString::fromUcs4(&c, 1);
    return out;
}

} // namespace

class TestAssets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The client runs from its installation directory; the run folder is laid out as one.
        QVERIFY(QDir::setCurrent(test::runDir()));
        QVERIFY2(QDir(QStringLiteral("assets")).exists(), "the run folder has no assets/ (build tovra_run_folder)");
        ensureFontsLoaded();
    }

    void sourceAssetPaths_data()
    {
        QTest::addColumn<QString>("path");
        const auto literals = assetLiteralsInSources();
        // The tray icon is named in the sources from the start: an empty scan means a broken scan.
        QVERIFY2(literals.contains(QStringLiteral("assets/app_icon.ico")), "source scan found no asset paths");
        for (auto it = literals.cbegin(); it != literals.cend(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.key();
    }

    void sourceAssetPaths()
    {
        QFETCH(QString, path);
        verifyImage(path);
    }

    void locationFlags_data()
    {
        QTest::addColumn<QString>("path");
        QSet<QString> seen;
        for (const VlessLocationNew value : allVlessLocations()) {
            for (const QString &path : {flagAsset(value), flagCircleAsset(value)}) {
                QVERIFY2(!seen.contains(path), qPrintable(path + QStringLiteral(" is shared by two locations")));
                seen.insert(path);
                QTest::newRow(qPrintable(path)) << path;
            }
        }
        QTest::newRow("flags/notfound") << QStringLiteral("assets/flags/notfound.webp");
        QTest::newRow("flags_circle/notfound") << QStringLiteral("assets/flags_circle/notfound.webp");
    }

    void locationFlags()
    {
        QFETCH(QString, path);
        verifyImage(path);
    }

    void roundFlagsAreRound()
    {
        // Round flags sit on coloured buttons: the corners must be see-through.
        for (const VlessLocationNew value : allVlessLocations()) {
            const QImage image(flagCircleAsset(value));
            QVERIFY2(!image.isNull(), qPrintable(flagCircleAsset(value)));
            QCOMPARE(image.width(), image.height());
            QVERIFY2(qAlpha(image.pixel(0, 0)) == 0 && qAlpha(image.pixel(image.width() - 1, image.height() - 1)) == 0,
                     qPrintable(flagCircleAsset(value)));
            const QPoint centre(image.width() / 2, image.height() / 2);
            QCOMPARE(qAlpha(image.pixel(centre)), 255);
        }
    }

    void fontFamilies_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("bold");
        QTest::newRow("tovra") << QString::fromLatin1(kTovraFamily) << false;
        QTest::newRow("tovra bold") << QString::fromLatin1(kTovraFamily) << true;
        QTest::newRow("robotoMono") << QString::fromLatin1(kRobotoMonoFamily) << false;
        QTest::newRow("robotoMono bold") << QString::fromLatin1(kRobotoMonoFamily) << true;
    }

    void fontFamilies()
    {
        QFETCH(QString, family);
        QFETCH(bool, bold);
        QVERIFY2(QFontDatabase::families().contains(family), qPrintable(family + QStringLiteral(" is not registered")));

        QFont font(family);
        font.setPixelSize(16);
        font.setBold(bold);
        const QFontInfo info(font);
        QCOMPARE(info.family(), family);
        QCOMPARE(info.bold(), bold);

        // The family's own file must hold each glyph: a fallback font would
        // draw it in another face.
        const QRawFont raw = QRawFont::fromFont(font);
        QVERIFY(raw.isValid());
        QCOMPARE(raw.familyName(), family);
        const QList<char32_t> chars = catalogueCharacters();
        QVERIFY(chars.size() > 100);
        QString missing;
        for (const char32_t c : chars)
            if (!raw.supportsCharacter(c))
                missing += QString::fromUcs4(&c, 1) + QStringLiteral(" U+") + QString::number(c, 16).toUpper() + u' ';
        QVERIFY2(missing.isEmpty(), qPrintable(family + QStringLiteral(" lacks ") + missing));
    }

    void tovraOnPixelGrid_data() { addTovraSizeRows(); }

    // Each size is drawn by a face of its own size, on its grid.
    void tovraOnPixelGrid()
    {
        QFETCH(int, pixels);
        QFETCH(int, weight);
        const QFont font = makeFont(QString::fromLatin1(kTovraFamily), pixels, weight);
        QVERIFY2(QFontInfo(font).family().startsWith(QString::fromLatin1(kTovraFamily)), qPrintable(QFontInfo(font).family()));
        QCOMPARE(font.pixelSize(), pixels);
        QCOMPARE(QFontInfo(font).bold(), weight >= 600);
        verifyOnGrid(font);
    }

    void tovraOtherSizes_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("drawn");
        QTest::newRow("13") << 13 << QStringLiteral("tovra 12") << 12;
        QTest::newRow("15") << 15 << QStringLiteral("tovra 14") << 14;
        QTest::newRow("17") << 17 << QStringLiteral("tovra") << 16;
        QTest::newRow("22") << 22 << QStringLiteral("tovra 20") << 20;
        QTest::newRow("24, twice 12") << 24 << QStringLiteral("tovra 12") << 24;
        QTest::newRow("28, twice 14") << 28 << QStringLiteral("tovra 14") << 28;
        QTest::newRow("8, below all") << 8 << QStringLiteral("tovra 12") << 12;
    }

    // Sizes between the faces' own come down to the nearest one below;
    // whole multiples of a face's size stay on its grid.
    void tovraOtherSizes()
    {
        QFETCH(int, asked);
        QFETCH(QString, family);
        QFETCH(int, drawn);
        const QFont font = makeFont(QString::fromLatin1(kTovraFamily), asked);
        QCOMPARE(QFontInfo(font).family(), family);
        QCOMPARE(font.pixelSize(), drawn);
        verifyOnGrid(font);
    }

    void tovraConfusablesDiffer_data() { addTovraSizeRows(); }

    // Pairs that a reader of Russian mistakes for one another when a pixel
    // font draws them carelessly; the asterisk of "*required" is more than
    // a dot.
    void tovraConfusablesDiffer()
    {
        QFETCH(int, pixels);
        QFETCH(int, weight);
        const QFont font = makeFont(QString::fromLatin1(kTovraFamily), pixels, weight);
        const std::pair<const char *, const char *> pairs[] = {
            {"в", "е"}, {"ь", "b"}, {"ы", "bl"}, {"б", "6"}, {"и", "u"}, {"т", "m"}, {"з", "3"},
            {"В", "Е"}, {"Б", "6"}, {"й", "u"}, {"и", "й"}, {"з", "э"}, {"З", "Э"}, {"ш", "щ"}, {"ш", "w"},
        };
        for (const auto &[a, b] : pairs) {
            const QImage inkA = inkOf(QString::fromUtf8(a), font);
            const QImage inkB = inkOf(QString::fromUtf8(b), font);
            QVERIFY2(!inkA.isNull() && !inkB.isNull(), a);
            // More than one pixel apart: a single pixel is lost at a glance.
            QVERIFY2(differingPixels(inkA, inkB) >= 2, qPrintable(QString::fromUtf8(a) + u'/' + QString::fromUtf8(b)));
        }
        const QImage star = inkOf(QStringLiteral("*"), font);
        QVERIFY2(star.width() >= 5 && star.height() >= 5,
                 qPrintable(QStringLiteral("asterisk %1 x %2").arg(star.width()).arg(star.height())));
    }

    void tovraCyrillicDistinct_data() { addTovraSizeRows(); }

    // Every Cyrillic letter of Russian, upper and lower case, is drawn unlike
    // every other letter (its own other case aside) and unlike every Latin
    // letter and digit, except those that are the same form in both scripts
    // in almost every typeface (a and а, B and В, b and Ь, 3 and З, ...).
    // Inside Russian words only Cyrillic letters meet, so those keep at least
    // two pixels apart; a Latin letter need only not be a copy (п and n
    // differ in the corner pixel, as in most pixel fonts).
    void tovraCyrillicDistinct()
    {
        QFETCH(int, pixels);
        QFETCH(int, weight);
        const QFont font = makeFont(QString::fromLatin1(kTovraFamily), pixels, weight);
        const QString cyrillic = letters(0x0410, 0x044F) + QStringLiteral("Ёё");
        const QString latin = letters(u'A', u'Z') + letters(u'a', u'z') + letters(u'0', u'9');
        const QString sameForm = QStringLiteral("аaеeоoрpсcуyхxАAВBЕEКKМMНHОOРPСCТTХXЗ3Ьb");
        auto twins = [&](QChar c, QChar l) {
            for (int i = 0; i + 1 < sameForm.size(); i += 2)
                if (sameForm[i] == c && sameForm[i + 1] == l)
                    return true;
            return false;
        };
        QHash<QChar, QImage> ink;
        for (const QChar c : cyrillic + latin) {
            ink.insert(c, inkOf(QString(c), font));
            QVERIFY2(!ink[c].isNull(), qPrintable(QString(c) + QStringLiteral(" draws nothing")));
        }
        QStringList alike;
        for (int i = 0; i < cyrillic.size(); ++i) {
            const QChar c = cyrillic[i];
            for (int j = i + 1; j < cyrillic.size(); ++j)
                if (c.toLower() != cyrillic[j].toLower() && differingPixels(ink[c], ink[cyrillic[j]]) < 2)
                    alike << QString(c) + cyrillic[j];
            for (const QChar l : latin)
                if (!twins(c, l) && differingPixels(ink[c], ink[l]) < 1)
                    alike << QString(c) + l;
        }
        QVERIFY2(alike.isEmpty(), qPrintable(QStringLiteral("look alike: ") + alike.join(u' ')));
    }

    void tovraDrawsCatalogue_data() { addTovraSizeRows(); }

    // The face for each size holds every character of both catalogues
    // itself (a fallback font would draw it off the grid, in another look)
    // and draws each visible one.
    void tovraDrawsCatalogue()
    {
        QFETCH(int, pixels);
        QFETCH(int, weight);
        const QFont font = makeFont(QString::fromLatin1(kTovraFamily), pixels, weight);
        const QRawFont raw = QRawFont::fromFont(font);
        QVERIFY(raw.isValid());
        QCOMPARE(raw.familyName(), QFontInfo(font).family());
        QString missing;
        QString blank;
        for (const char32_t c : catalogueCharacters()) {
            const QString text = QString::fromUcs4(&c, 1);
            if (!raw.supportsCharacter(c))
                missing += text + QStringLiteral(" U+") + QString::number(c, 16).toUpper() + u' ';
            else if (!QChar::isSpace(c) && inkOf(text, font).isNull())
                blank += text + u' ';
        }
        QVERIFY2(missing.isEmpty(), qPrintable(raw.familyName() + QStringLiteral(" lacks ") + missing));
        QVERIFY2(blank.isEmpty(), qPrintable(raw.familyName() + QStringLiteral(" draws nothing for ") + blank));
    }
};

TOVRA_TEST_GUI_MAIN(TestAssets)
#include "tst_assets.moc"
