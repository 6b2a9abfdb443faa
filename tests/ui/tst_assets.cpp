// The bundled assets as the installed client finds them: every image path the
// sources name exists in the run folder and decodes, every location's two
// flags do, and both font families load under their names and draw every
// character of both text catalogues.

#include "test_support.h"

#include "i18n/locale_custom.h"
#include "keys/vless_location.h"
#include "ui/style/fonts.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QImageReader>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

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
};

TOVRA_TEST_GUI_MAIN(TestAssets)
#include "tst_assets.moc"
