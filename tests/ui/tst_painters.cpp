// The look's painters, pixel by pixel against their drawing rules: bevel
// lines 2 pixels wide drawn in order, dashes every 5 pixels, 2 x 2 squares.

#include "test_support.h"
#include "ui/painters/painters.h"

#include <QImage>
#include <QPainter>

using namespace tovra;

namespace {
// Fills the image before painting and differs from the colours the painters are expected to use,
// so a pixel that still has it was left untouched.
const QColor kMarker(0xFF, 0x00, 0xFF);
const QColor white(0xFF, 0xFF, 0xFF), black(0, 0, 0), g7E(0x7E, 0x7E, 0x7E), gB1(0xB1, 0xB1, 0xB1),
    silver(0xC3, 0xC3, 0xC3);

// Runs one painter on a fresh image. QPainter does not antialias by default, so colours can be
// compared exactly.
QImage painted(QSize size, const std::function<void(QPainter &)> &paint)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kMarker);
    QPainter p(&image);
    paint(p);
    return image;
}
} // namespace

// Each data row names one pixel, and the picture is painted anew for it. A failing row therefore
// points at the very line, gap or corner that moved.
class TstPainters : public QObject {
    Q_OBJECT
private slots:
    void bevels_data()
    {
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QColor>("colour");
        // A 40 x 30 area; raised: white top and left, light grey inside them,
        // grey and black at the bottom and right.
        QTest::newRow("raised top line") << false << QPoint(10, 0) << white;
        QTest::newRow("raised inner top") << false << QPoint(10, 1) << gB1;
        QTest::newRow("raised inner top 2") << false << QPoint(10, 2) << gB1;
        QTest::newRow("raised left line") << false << QPoint(0, 10) << white;
        QTest::newRow("raised inner left") << false << QPoint(2, 10) << gB1;
        QTest::newRow("raised inner bottom") << false << QPoint(10, 27) << g7E;
        // The inner left line (columns 1 and 2) and the inner bottom line (rows 27 and 28) cross
        // here. Grey must win, so the bottom has to be drawn after the left.
        QTest::newRow("raised inner bottom over left") << false << QPoint(1, 28) << g7E;
        QTest::newRow("raised bottom line") << false << QPoint(10, 29) << black;
        QTest::newRow("raised inner right") << false << QPoint(37, 10) << g7E;
        // The same rule at the other crossing: the inner right line is drawn over the inner top
        // one.
        QTest::newRow("raised inner right over top") << false << QPoint(38, 2) << g7E;
        QTest::newRow("raised right line") << false << QPoint(39, 10) << black;
        // In the raised form the right line owns the top right corner, so it has to be drawn after
        // the white top line.
        QTest::newRow("raised right over top") << false << QPoint(39, 0) << black;
        QTest::newRow("raised face untouched") << false << QPoint(20, 15) << kMarker;
        // The first pixel inside the frame: the outer line takes 0 and the inner one 1 and 2.
        QTest::newRow("raised face corner") << false << QPoint(3, 3) << kMarker;
        // Pressed: black and grey on the top and left, light grey and white
        // at the bottom and right.
        QTest::newRow("pressed top line") << true << QPoint(10, 0) << black;
        // Here the order is reversed: in the pressed form the top line keeps the corner and the
        // white right line must not cover it.
        QTest::newRow("pressed top over right") << true << QPoint(39, 0) << black;
        QTest::newRow("pressed inner top") << true << QPoint(10, 1) << g7E;
        QTest::newRow("pressed left line") << true << QPoint(0, 10) << black;
        // The left line reaches the last row, so it also wins over the white bottom line.
        QTest::newRow("pressed left to the end") << true << QPoint(0, 29) << black;
        QTest::newRow("pressed inner left") << true << QPoint(1, 10) << g7E;
        // Crossing of inner left and inner bottom: the left one wins, unlike in the raised form.
        QTest::newRow("pressed inner left at bottom") << true << QPoint(2, 27) << g7E;
        QTest::newRow("pressed inner bottom") << true << QPoint(10, 27) << gB1;
        QTest::newRow("pressed bottom line") << true << QPoint(10, 29) << white;
        QTest::newRow("pressed inner right") << true << QPoint(37, 10) << gB1;
        QTest::newRow("pressed inner right starts below top") << true << QPoint(37, 2) << g7E;
        QTest::newRow("pressed right line") << true << QPoint(39, 10) << white;
        QTest::newRow("pressed face untouched") << true << QPoint(20, 15) << kMarker;
    }
    void bevels()
    {
        QFETCH(bool, pressed);
        QFETCH(QPoint, pixel);
        QFETCH(QColor, colour);
        // The painted size must stay 40 x 30, because the rows address its last column 39 and last
        // row 29.
        const QImage image = painted(QSize(40, 30), [pressed](QPainter &p) {
            if (pressed)
                paintBorderPressed(p, QSize(40, 30));
            else
                paintBorder(p, QSize(40, 30));
        });
        QCOMPARE(image.pixelColor(pixel), colour);
    }

    void dottedBorder_data()
    {
        // The lines lie at half the inset, and at the size less that half on the far sides. Dashes
        // are 2 pixels long and start every 5 pixels from the line's beginning.
        QTest::addColumn<int>("inset");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<bool>("dark");
        // Inset 12 on 100 x 40: lines at 6 (top, left), 94 (right), 34 (bottom).
        QTest::newRow("12 first top dash") << 12 << QSize(100, 40) << QPoint(6, 6) << true;
        QTest::newRow("12 first top dash end") << 12 << QSize(100, 40) << QPoint(7, 6) << true;
        QTest::newRow("12 gap after dash") << 12 << QSize(100, 40) << QPoint(8, 6) << false;
        QTest::newRow("12 second top dash") << 12 << QSize(100, 40) << QPoint(11, 6) << true;
        // Dash starts are 6 + 5 * n; n = 17 gives 91, the last before the right line at 94.
        QTest::newRow("12 last top dash") << 12 << QSize(100, 40) << QPoint(91, 6) << true;
        // The left line's dashes run downwards from 6, covering 6 and 7; the next begins at 11.
        QTest::newRow("12 left dash runs down") << 12 << QSize(100, 40) << QPoint(6, 7) << true;
        QTest::newRow("12 left gap") << 12 << QSize(100, 40) << QPoint(6, 8) << false;
        QTest::newRow("12 left second dash") << 12 << QSize(100, 40) << QPoint(6, 11) << true;
        // On the right and bottom lines the dashes also count from 6, so 16 is the start of the
        // third.
        QTest::newRow("12 right line") << 12 << QSize(100, 40) << QPoint(94, 16) << true;
        QTest::newRow("12 bottom line") << 12 << QSize(100, 40) << QPoint(16, 34) << true;
        QTest::newRow("12 outside") << 12 << QSize(100, 40) << QPoint(3, 3) << false;
        // Inset 0 on 20 x 20: the right and bottom lines on the last pixels.
        QTest::newRow("0 corner") << 0 << QSize(20, 20) << QPoint(0, 0) << true;
        QTest::newRow("0 gap") << 0 << QSize(20, 20) << QPoint(3, 0) << false;
        // With inset 0 the line would fall on 20, just outside the image, so it is expected on 19
        // instead.
        QTest::newRow("0 right edge") << 0 << QSize(20, 20) << QPoint(19, 5) << true;
        QTest::newRow("0 bottom edge") << 0 << QSize(20, 20) << QPoint(15, 19) << true;
        // Inset 6 on 28 x 28: lines at 3 and 25.
        QTest::newRow("6 top") << 6 << QSize(28, 28) << QPoint(8, 3) << true;
        // 28 - 3 = 25 for the line, and 3 + 2 * 5 = 13 for its third dash.
        QTest::newRow("6 right") << 6 << QSize(28, 28) << QPoint(25, 13) << true;
    }
    void dottedBorder()
    {
        QFETCH(int, inset);
        QFETCH(QSize, size);
        QFETCH(QPoint, pixel);
        QFETCH(bool, dark);
        const QImage image = painted(size, [&](QPainter &p) { paintDottedBorder(p, size, inset); });
        // Gaps are expected to keep the marker: the painter draws the dashes only and puts no
        // colour between them.
        QCOMPARE(image.pixelColor(pixel), dark ? black : kMarker);
    }

    void chessBoard_data()
    {
        // A square's colour follows from x / 2 + y / 2 in whole numbers: even is white, odd is
        // silver. Pixel (3, 3) gives 1 + 1 = 2, white.
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("row 0 col 0") << QPoint(0, 0) << white;
        QTest::newRow("same square") << QPoint(1, 1) << white;
        QTest::newRow("row 0 col 1") << QPoint(2, 0) << silver;
        QTest::newRow("row 0 col 2") << QPoint(4, 1) << white;
        QTest::newRow("row 1 col 0") << QPoint(0, 2) << silver;
        QTest::newRow("row 1 col 1") << QPoint(3, 3) << white;
        // 6 / 2 + 4 / 2 = 5, so silver. Column 3 and row 2 have just one pixel left in a 7 x 5
        // area, yet they must still be painted.
        QTest::newRow("last partial row and column") << QPoint(6, 4) << silver;
    }
    void chessBoard()
    {
        QFETCH(QPoint, pixel);
        QFETCH(QColor, colour);
        // 7 x 5: ceil(5/2) = 3 rows by ceil(7/2) = 4 columns.
        const QImage image = painted(QSize(7, 5), [](QPainter &p) { paintChessBoard(p, QSize(7, 5)); });
        QCOMPARE(image.pixelColor(pixel), colour);
    }
};

TOVRA_TEST_GUI_MAIN(TstPainters)
#include "tst_painters.moc"
