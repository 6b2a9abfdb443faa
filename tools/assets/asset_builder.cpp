// Builds the raster images under assets/:
//  - flags/<Base>.webp (80 x 60) from the 4:3 flags of the flag-icons package,
//  - flags_circle/<Base>.webp (64 x 64) from the circle-flags package,
//  - the pixel icons, from pixelarticons glyphs (24 x 24 grid) recoloured,
//    filled and framed here, or from the pixel grids drawn in this file,
//  - both "notfound" flags.
//
// usage: tovra_asset_builder NODE_MODULES_DIR ASSETS_DIR
//
// Pixel work happens on the image's own grid (one grid cell per design
// pixel) and is scaled up by whole factors at the end, so edges stay sharp.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <vector>

namespace {

// Both roots come from the command line and are set in main before anything is built: glyph() and
// buildFlags() read below the first, save() writes below the second.
QString g_modules;
QString g_out;
// Errors are counted and not thrown, so a single run reports every bad source or target; main
// turns the count into the exit code.
int g_failures = 0;

void fail(const QString &what)
{
    std::fprintf(stderr, "asset builder: %s\n", qPrintable(what));
    ++g_failures;
}

// ---------------------------------------------------------------- output

void save(const QImage &image, const QString &relPath, bool lossless = true)
{
    const QString path = g_out + QLatin1Char('/') + relPath;
    // Creates the target folders, such as flags/, when they do not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImageWriter writer(path);
    const bool webp = relPath.endsWith(QLatin1String(".webp"));
    // The extension decides the format, and anything but .webp is written as PNG. PNG loses
    // nothing, so the lossless argument matters for WebP alone.
    writer.setFormat(webp ? "webp" : "png");
    if (webp)
        writer.setQuality(lossless ? 100 : 90);
    if (!writer.write(image))
        fail(path + QStringLiteral(": ") + writer.errorString());
}

// Fast transformation repeats the nearest cell instead of blending, so each cell becomes a block
// of factor x factor pixels: a 24 x 24 glyph times 2 is 48 x 48.
QImage scaled(const QImage &grid, int factor)
{
    return grid.scaled(grid.width() * factor, grid.height() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// A new QImage holds undefined memory, so the fill is needed before cells are set one by one.
QImage blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// ---------------------------------------------------------------- SVG sources

QByteArray readSvg(const QString &path, const QColor &colour = Qt::black)
{
    // An unreadable file gives empty data, which renderSvg then reports as invalid too: one
    // missing source counts as two failures. The image is still saved, blank, and only the
    // messages and the exit code tell.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read ") + path);
        return {};
    }
    QByteArray svg = f.readAll();
    // The colour is put in as text, in the form #rrggbb, so an alpha value would be lost here.
    svg.replace("currentColor", colour.name().toLatin1());
    return svg;
}

QImage renderSvg(const QByteArray &svg, int w, int h, bool smooth)
{
    QImage img = blank(w, h);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        fail(QStringLiteral("invalid SVG"));
        return img;
    }
    // The drawing is stretched to the whole target. For the 4:3 flags this distorts nothing, as 80
    // x 60 has the same ratio.
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    QPainter p(&img);
    // Glyphs are drawn without smoothing, so that a cell is either covered or not; flags are drawn
    // with it.
    p.setRenderHint(QPainter::Antialiasing, smooth);
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    renderer.render(&p, QRectF(0, 0, w, h));
    return img;
}

// A pixelarticons glyph on its 24 x 24 grid: every covered cell in `colour`.
QImage glyph(const QString &name, const QColor &colour = Qt::black)
{
    const QString path = g_modules + QStringLiteral("/pixelarticons/svg/") + name + QStringLiteral(".svg");
    QImage img = renderSvg(readSvg(path), 24, 24, false);
    // Cuts every cell to fully coloured or fully transparent at half alpha. The colour is applied
    // here and not in the SVG, so the source is read in the default black.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixelColor(x, y, qAlpha(img.pixel(x, y)) >= 128 ? colour : QColor(Qt::transparent));
    return img;
}

// ---------------------------------------------------------------- grid operations

bool opaque(const QImage &img, int x, int y)
{
    // Positions outside the image count as transparent, which lets withHalo ask for neighbours
    // beyond the edge without checks of its own.
    return x >= 0 && y >= 0 && x < img.width() && y < img.height() && qAlpha(img.pixel(x, y)) > 0;
}

// Paints the cells an outline glyph encloses (not reachable from the border
// without crossing the glyph) in `fill`.
QImage filledInside(const QImage &line, const QColor &fill)
{
    const int w = line.width();
    const int h = line.height();
    // Works by exclusion: a flood from the border marks what lies outside, and whatever is neither
    // marked nor part of the glyph must be enclosed. In a 3 x 3 ring with an empty centre no
    // border cell is free, the flood never starts and the centre is filled.
    std::vector<char> outside(static_cast<size_t>(w * h), 0);
    std::vector<std::pair<int, int>> stack;
    // Cells are marked when they are pushed, not when they are taken off, so none enters the stack
    // twice and the loop ends.
    auto push = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h || outside[y * w + x] || opaque(line, x, y))
            return;
        outside[y * w + x] = 1;
        stack.emplace_back(x, y);
    };
    for (int x = 0; x < w; ++x) {
        push(x, 0);
        push(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        push(0, y);
        push(w - 1, y);
    }
    while (!stack.empty()) {
        // A copy, because pop_back destroys the element before x and y are used.
        const auto [x, y] = stack.back();
        stack.pop_back();
        // Only the four direct neighbours are followed. With diagonal steps the flood would slip
        // through an outline whose cells touch just at their corners.
        push(x + 1, y);
        push(x - 1, y);
        push(x, y + 1);
        push(x, y - 1);
    }
    QImage out = line;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!outside[y * w + x] && !opaque(line, x, y))
                out.setPixelColor(x, y, fill);
    return out;
}

// A one-cell halo around everything opaque, under it.
QImage withHalo(const QImage &img, const QColor &halo)
{
    // The result keeps the size of the input, so where a drawing touches the edge, the halo on
    // that side is cut off.
    QImage out = blank(img.width(), img.height());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            bool near = false;
            // Looks at the 3 x 3 block around the cell. A single opaque cell at (5, 5) thus
            // colours 4 to 6 in both directions, and the image drawn on top leaves eight of those
            // nine cells visible.
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = opaque(img, x + dx, y + dy);
            if (near)
                out.setPixelColor(x, y, halo);
        }
    QPainter p(&out);
    p.drawImage(0, 0, img);
    return out;
}

// The base is taken by value, so the caller's image stays as it was. The offsets count grid cells,
// so this has to happen before scaling.
QImage over(QImage base, const QImage &top, int dx = 0, int dy = 0)
{
    QPainter p(&base);
    p.drawImage(dx, dy, top);
    return base;
}

// A pixel disc of radius r centred in a size x size grid; `ring` colours the
// outermost cells.
QImage disc(int size, double r, const QColor &fill, const QColor &ring)
{
    QImage img = blank(size, size);
    // With an even size the centre falls between cells, at 11.5 for 24, which keeps the disc
    // symmetric.
    const double c = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x - c, y - c);
            // The ring is the last cell width inside r. For size 24 and r 10.6, the middle row has
            // cell 1 at distance 10.51 in the ring colour, cell 2 at 9.51 in the fill, and cell 0
            // at 11.51 left transparent.
            if (d <= r)
                img.setPixelColor(x, y, d > r - 1.0 ? ring : fill);
        }
    return img;
}

// A grid drawn as text: one character per cell, '.' transparent.
QImage fromRows(const std::vector<const char *> &rows, const std::map<char, QColor> &palette)
{
    const int h = static_cast<int>(rows.size());
    // The first row sets the width, so there must be at least one. A shorter row leaves its right
    // end transparent, a longer one is cut.
    const int w = static_cast<int>(std::strlen(rows.front()));
    QImage img = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w && rows[y][x]; ++x) {
            // A character missing from the palette is left transparent just like '.', so a
            // mistyped letter shows up as a hole and not as an error.
            const auto it = palette.find(rows[y][x]);
            if (it != palette.end())
                img.setPixelColor(x, y, it->second);
        }
    return img;
}

// A launcher tile of the About tab: a 28 x 28 raised square in `colour`
// with the glyph in white, outlined in black.
QImage tile(const QString &glyphName, const QColor &colour)
{
    QImage img = blank(28, 28);
    QPainter p(&img);
    // Each rectangle covers most of the one before, and what remains visible makes the raised
    // look: black at 0 and 27, the lighter colour along the top and left at 1, the darker one
    // along the bottom and right at 26, and the face from 2 to 25.
    p.fillRect(0, 0, 28, 28, Qt::black);
    p.fillRect(1, 1, 26, 26, colour.lighter(150));
    p.fillRect(2, 2, 25, 25, colour.darker(150));
    p.fillRect(2, 2, 24, 24, colour);
    // Ends the painting before img is copied into over().
    p.end();
    // The 24-cell glyph at offset 2 covers exactly the face. Its halo is made on the glyph's own
    // grid and so never runs over the bevel.
    return over(img, withHalo(glyph(glyphName, Qt::white), Qt::black), 2, 2);
}

// ---------------------------------------------------------------- palette

const QColor kBlack(0x00, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kSilver(0xC3, 0xC3, 0xC3);
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kLight(0xDF, 0xDF, 0xDF);
const QColor kNavy(0x02, 0x00, 0x7F);
const QColor kBlue(0x00, 0x4A, 0xAD);
const QColor kCyan(0x00, 0xE5, 0xFF);
const QColor kMagenta(0xFF, 0x2E, 0xC8);
const QColor kRed(0xE0, 0x1B, 0x1B);
const QColor kYellow(0xFF, 0xD8, 0x00);
const QColor kGold(0xF2, 0xB7, 0x05);
const QColor kGreen(0x1E, 0xA0, 0x3C);

// ---------------------------------------------------------------- own drawings

QImage logo()
{
    return fromRows(
        {
            "................",
            "..KKKKKKKKKKKK..",
            "..KCCCCCCCCCCK..",
            "..KCWWWWWWWWCK..",
            "..KCWWWWWWWWCK..",
            "..KCCCCWWCCCCK..",
            "..KCCCCWWCCCCK..",
            "..KCCCCWWCCCCK..",
            "..KMCCCWWCCCMK..",
            "...KMCCWWCCMK...",
            "...KMMCWWCMMK...",
            "....KMMCCMMK....",
            ".....KMMMMK.....",
            "......KMMK......",
            ".......KK.......",
            "................",
        },
        {{'K', kBlack}, {'C', kCyan}, {'W', kWhite}, {'M', kMagenta}});
}

QImage window()
{
    return fromRows(
        {
            "................",
            ".KKKKKKKKKKKKKK.",
            ".KNNNNNNNNNNNNK.",
            ".KNWWWWNNNNSSNK.",
            ".KNNNNNNNNNNNNK.",
            ".KKKKKKKKKKKKKK.",
            ".KWWWWWWWWWWWWK.",
            ".KWCCCCCWWWWWWK.",
            ".KWWWWWWWWWWWWK.",
            ".KWCCCCCCCCWWWK.",
            ".KWWWWWWWWWWWWK.",
            ".KWCCCCWWWWWWWK.",
            ".KWWWWWWWWWWWWK.",
            ".KKKKKKKKKKKKKK.",
            "................",
            "................",
        },
        {{'K', kBlack}, {'N', kNavy}, {'W', kWhite}, {'S', kSilver}, {'C', kBlue}});
}

QImage floppy()
{
    return fromRows(
        {
            "................",
            ".KKKKKKKKKKKKK..",
            ".KBBSSSSSSSBBBK.",
            ".KBBSSSSKKSBBBK.",
            ".KBBSSSSKKSBBBK.",
            ".KBBSSSSSSSBBBK.",
            ".KBBBBBBBBBBBBK.",
            ".KBBBBBBBBBBBBK.",
            ".KBBWWWWWWWWBBK.",
            ".KBBWKKKKKKWBBK.",
            ".KBBWWWWWWWWBBK.",
            ".KBBWKKKKKWWBBK.",
            ".KBBWWWWWWWWBBK.",
            ".KBBWWWWWWWWBBK.",
            ".KKKKKKKKKKKKKK.",
            "................",
        },
        {{'K', kBlack}, {'B', kBlue}, {'S', kSilver}, {'W', kWhite}});
}

// The shortcut mark laid over a launcher's corner.
QImage anchorMark()
{
    return fromRows(
        {
            "KKKKKKKKKKKK",
            "KWWWWWWWWWWK",
            "KWWWWKKKKKWK",
            "KWWWWWWKKKWK",
            "KWWWWWKKKKWK",
            "KWWWWKKKWKWK",
            "KWWWKKKWWWWK",
            "KWWKKKWWWWWK",
            "KWWKKWWWWWWK",
            "KWWKKWWWWWWK",
            "KWWWWWWWWWWK",
            "KKKKKKKKKKKK",
        },
        {{'K', kBlack}, {'W', kWhite}});
}

// A sunken round radio button on a 14 x 14 grid (12 cells across).
QImage radio(bool active)
{
    QImage img = blank(14, 14);
    // The centre of 14 cells, numbered 0 to 13, lies between 6 and 7.
    const double c = 6.5;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 14; ++x) {
            const double d = std::hypot(x - c, y - c);
            // Splits the button along the diagonal. Dark rings on the upper left and light ones on
            // the lower right make it look sunken; cells on the diagonal itself, where x + y is
            // 13, belong to the light side.
            const bool upperLeft = (x + y) < 13;
            QColor colour = Qt::transparent;
            if (d <= 3.9)
                colour = kWhite;
            else if (d <= 5.0)
                colour = upperLeft ? kBlack : kLight;
            else if (d <= 6.2)
                colour = upperLeft ? kGrey : kWhite;
            // Overrides the white face. Distance 1.9 takes in the middle 4 x 4 cells without their
            // corners: (5, 6) is 1.58 away, (5, 5) is 2.12.
            if (active && d <= 1.9)
                colour = kBlack;
            img.setPixelColor(x, y, colour);
        }
    return img;
}

QImage errorIcon()
{
    return over(disc(24, 10.6, kRed, kBlack), glyph(QStringLiteral("close"), kWhite));
}

QImage alertIcon()
{
    // A yellow warning triangle with a black outline and exclamation mark.
    QImage img = blank(24, 24);
    // Rows 2 to 21 leave a free row above and below for the outline that withHalo adds.
    for (int y = 2; y <= 21; ++y) {
        // Integer division keeps each width for two rows: rows 2 and 3 are 2 cells wide, rows 20
        // and 21 are 20 wide, from 2 to 21.
        const int half = (y - 2) / 2 + 1;
        for (int x = 12 - half; x < 12 + half; ++x)
            img.setPixelColor(x, y, kYellow);
    }
    img = withHalo(img, kBlack);
    QPainter p(&img);
    // The bar and the dot below it sit in columns 11 and 12, the middle of the triangle, with row
    // 16 left yellow between them.
    p.fillRect(11, 8, 2, 8, kBlack);
    p.fillRect(11, 17, 2, 2, kBlack);
    return img;
}

QImage questionIcon()
{
    return filledInside(glyph(QStringLiteral("circle-question"), kBlue), kWhite);
}

QImage notFoundFlag()
{
    // Half the size of the real flags; buildFlags doubles it to 80 x 60.
    QImage img = blank(40, 30);
    QPainter p(&img);
    p.fillRect(0, 0, 40, 30, kGrey);
    p.fillRect(1, 1, 38, 28, kSilver);
    // Centres the 24-cell glyph: (40 - 24) / 2 is 8 and (30 - 24) / 2 is 3.
    p.drawImage(8, 3, glyph(QStringLiteral("circle-question"), kGrey));
    return img;
}

QImage notFoundCircle()
{
    // On 32 cells the centre is 15.5 and the outermost cell of the middle row is 15.51 away, so a
    // radius of 15.6 just reaches all four edges. Doubled, it matches the 64 x 64 flags.
    return over(disc(32, 15.6, kSilver, kGrey), glyph(QStringLiteral("circle-question"), kGrey), 4, 4);
}

// ---------------------------------------------------------------- flags

// The round flags cut their square artwork with an SVG mask, which Qt's SVG
// renderer does not apply: the circle is cut here instead.
QImage roundFlag(const QByteArray &svg, int side)
{
    QImage mask = blank(side, side);
    {
        // The braces end this painter before the mask is drawn with below.
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.setPen(Qt::NoPen);
        m.setBrush(Qt::black);
        m.drawEllipse(QRectF(0, 0, side, side));
    }
    QImage img = renderSvg(svg, side, side, true);
    QPainter p(&img);
    // DestinationIn keeps the flag's own colours and scales their alpha by that of the mask. The
    // mask's black therefore never shows, and its smoothed edge gives the flag a soft rim.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
    return img;
}

struct Flag {
    // The name of the written file. It is the same under flags/ and flags_circle/, so both
    // variants of a country are found by one name.
    const char *base;
    // The name of the source SVG in both packages, in lower case as their files are.
    const char *code;
};

// Base names of the flag files, keyed to ISO 3166-1 codes.
const Flag kFlags[] = {
    {"Russia", "ru"},        {"Turkey", "tr"},        {"USA", "us"},         {"Netherlands", "nl"},
    {"Austria", "at"},       {"France", "fr"},        {"Germany", "de"},     {"Armenia", "am"},
    {"Finland", "fi"},       {"Sweden", "se"},        {"India", "in"},       {"Poland", "pl"},
    {"Ukraine", "ua"},       {"Japan", "jp"},         {"Switzerland", "ch"}, {"Estonia", "ee"},
    {"Italy", "it"},         {"Kazakhstan", "kz"},    {"Latvia", "lv"},      {"Argentina", "ar"},
    {"Norway", "no"},        {"Spain", "es"},         {"Brazil", "br"},      {"Israel", "il"},
    {"Singapore", "sg"},     {"UnitedKingdom", "gb"}, {"Canada", "ca"},      {"HongKong", "hk"},
    {"Bulgaria", "bg"},      {"Albania", "al"},       {"Belgium", "be"},     {"Lithuania", "lt"},
    {"Afghanistan", "af"},   {"Algeria", "dz"},       {"Andorra", "ad"},     {"Angola", "ao"},
    {"Australia", "au"},     {"Azerbaijan", "az"},    {"Bangladesh", "bd"},  {"Belarus", "by"},
    {"Denmark", "dk"},       {"Georgia", "ge"},       {"Greece", "gr"},      {"Kyrgyzstan", "kg"},
    {"Mexico", "mx"},        {"Moldova", "md"},       {"Romania", "ro"},     {"Serbia", "rs"},
    {"Croatia", "hr"},       {"SouthKorea", "kr"},    {"Thailand", "th"},    {"UAE", "ae"},
    {"Slovakia", "sk"},      {"Slovenia", "si"},      {"Luxembourg", "lu"},  {"Portugal", "pt"},
    {"Ireland", "ie"},       {"SouthAfrica", "za"},   {"Belize", "bz"},      {"Chile", "cl"},
    {"China", "cn"},         {"Colombia", "co"},      {"Cyprus", "cy"},      {"Czech", "cz"},
    {"Ecuador", "ec"},       {"Hungary", "hu"},       {"Iceland", "is"},     {"Indonesia", "id"},
    {"Liechtenstein", "li"}, {"Malaysia", "my"},      {"MaltaFix", "mt"},    {"Monaco", "mc"},
    {"Montenegro", "me"},    {"NewZealand", "nz"},    {"Pakistan", "pk"},    {"Panama", "pa"},
    {"Peru", "pe"},          {"Philippines", "ph"},   {"Qatar", "qa"},       {"SanMarino", "sm"},
    {"Tajikistan", "tj"},    {"Uzbekistan", "uz"},    {"Vietnam", "vn"},     {"BosniaandHerzegovina", "ba"},
    {"Egypt", "eg"},         {"Nigeria", "ng"},
};
// Stops the build when a row is lost or added by accident; whoever changes the table on purpose
// changes this number with it.
static_assert(std::size(kFlags) == 86);

// Each table row yields two files from two independent sources, so a country missing from one
// package still gets its other flag.
void buildFlags()
{
    for (const Flag &flag : kFlags) {
        const QString code = QString::fromLatin1(flag.code);
        const QString base = QString::fromLatin1(flag.base);
        const QByteArray rect = readSvg(g_modules + QStringLiteral("/flag-icons/flags/4x3/") + code + QStringLiteral(".svg"));
        // Flags are smooth artwork and are stored with loss, at quality 90; the pixel drawings
        // keep the lossless default of save().
        save(renderSvg(rect, 80, 60, true), QStringLiteral("flags/") + base + QStringLiteral(".webp"), false);
        const QByteArray round = readSvg(g_modules + QStringLiteral("/circle-flags/flags/") + code + QStringLiteral(".svg"));
        save(roundFlag(round, 64), QStringLiteral("flags_circle/") + base + QStringLiteral(".webp"), false);
    }
    // The fallback flags do not come from the table. They are drawn on a half-size grid and
    // doubled like the icons.
    save(scaled(notFoundFlag(), 2), QStringLiteral("flags/notfound.webp"));
    save(scaled(notFoundCircle(), 2), QStringLiteral("flags_circle/notfound.webp"));
}

// ---------------------------------------------------------------- icons

void buildIcons()
{
    // For glyphs that need nothing but scaling. The others are filled or framed on the 24 x 24
    // grid first and scaled last, so that a halo of one cell comes out two pixels wide.
    auto black = [](const char *name) { return scaled(glyph(QString::fromLatin1(name)), 2); };

    // Button faces on silver: plain black glyphs, 48 x 48.
    save(black("settings-cog"), QStringLiteral("settings.webp"));
    save(black("plus"), QStringLiteral("add.webp"));
    save(black("close"), QStringLiteral("close.webp"));
    save(black("reload"), QStringLiteral("refresh.webp"));
    save(black("sort-vertical"), QStringLiteral("sort.webp"));
    save(black("download"), QStringLiteral("update.webp"));
    // The leading icon of the update button (shown 24 x 24).
    save(black("arrow-down-box"), QStringLiteral("update_icon.webp"));
    save(black("clipboard"), QStringLiteral("paste.webp"));
    save(black("search"), QStringLiteral("search.webp"));
    save(black("sunglasses"), QStringLiteral("Incognito.png"));

    // Dialog and card title icons, readable on the navy bars and on silver.
    save(scaled(errorIcon(), 2), QStringLiteral("error.webp"));
    save(scaled(alertIcon(), 2), QStringLiteral("alert.webp"));
    save(scaled(questionIcon(), 2), QStringLiteral("question.png"));
    save(scaled(withHalo(glyph(QStringLiteral("key"), kGold), kBlack), 2), QStringLiteral("keys.webp"));
    save(scaled(filledInside(glyph(QStringLiteral("globe"), kBlack), kCyan), 2), QStringLiteral("world.png"));
    // The same shape as world.png in greys, so the picture does not shift when one replaces the
    // other.
    save(scaled(filledInside(glyph(QStringLiteral("globe"), kGrey), kLight), 2), QStringLiteral("world_disabled.png"));

    // The product's logo (shown up to 260 high), the tab's window, the floppy.
    save(scaled(logo(), 8), QStringLiteral("cyber_tovra.webp"));
    // 16 cells times 3 give 48 x 48, the size of the button glyphs.
    save(scaled(window(), 3), QStringLiteral("win.webp"));
    save(scaled(floppy(), 8), QStringLiteral("fdd.webp"));

    // Launchers of the About tab, 56 x 56, and their shortcut mark (12 wide).
    save(scaled(tile(QStringLiteral("send"), QColor(0x1D, 0x9B, 0xE0)), 2), QStringLiteral("TG.webp"));
    save(scaled(tile(QStringLiteral("home"), QColor(0xE0, 0x7A, 0x10)), 2), QStringLiteral("Home.webp"));
    save(scaled(tile(QStringLiteral("message-text"), kGreen), 2), QStringLiteral("Messages.webp"));
    save(scaled(tile(QStringLiteral("megaphone"), QColor(0x7A, 0x3C, 0xC8)), 2), QStringLiteral("tumblr.png"));
    // Differs from the plain black Incognito.png above only in its extension; these are two
    // separate images, and a reference has to give the full name.
    save(scaled(tile(QStringLiteral("sunglasses"), QColor(0x40, 0x40, 0x48)), 2), QStringLiteral("Incognito.webp"));
    save(scaled(tile(QStringLiteral("notes"), QColor(0xC8, 0x9B, 0x00)), 2), QStringLiteral("Notes.webp"));
    save(scaled(tile(QStringLiteral("book-open"), QColor(0x00, 0x8C, 0x8C)), 2), QStringLiteral("Translate.webp"));
    // 12 cells doubled to 24 pixels, twice the width at which the mark is shown.
    save(scaled(anchorMark(), 2), QStringLiteral("anchor.webp"));

    // Radio buttons, shown 14 wide.
    save(scaled(radio(false), 2), QStringLiteral("radioButton.png"));
    // 28 x 28, again twice the shown size. The dot is the only difference from the inactive
    // button, so switching moves nothing else.
    save(scaled(radio(true), 2), QStringLiteral("radioButtonActive.png"));
}

} // namespace

int main(int argc, char **argv)
{
    // Created before the arguments are counted: Qt takes its own options, such as -platform
    // offscreen, out of argc and argv, so they do not upset the test for exactly two directories.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s NODE_MODULES_DIR ASSETS_DIR\n", argv[0]);
        return 2;
    }
    g_modules = QString::fromLocal8Bit(argv[1]);
    g_out = QString::fromLocal8Bit(argv[2]);
    // WebP support is a Qt plugin and may be absent. Asking once up front gives one clear message
    // instead of a failure for each .webp file.
    if (!QImageWriter::supportedImageFormats().contains("webp")) {
        std::fprintf(stderr, "asset builder: Qt has no WebP writer (install qt6-image-formats-plugins)\n");
        return 1;
    }
    buildFlags();
    buildIcons();
    // Exit code 1 stands for a missing WebP writer or at least one recorded failure, 2 for wrong
    // usage. Files written before or after a failure are left in place.
    return g_failures == 0 ? 0 : 1;
}
