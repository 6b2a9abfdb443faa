#include "painters.h"

#include "ui/style/palette.h"

#include <QPainter>

namespace tovra {

namespace {

// A 2-pixel line with square ends cut at its end points: a horizontal one
// from (x1, y) to (x2, y) covers x1..x2 and y-1..y+1, a vertical one covers
// x-1..x+1 and y1..y2.
void hLine(QPainter &p, const QColor &c, int x1, int x2, int y)
{
    p.fillRect(QRect(QPoint(x1, y - 1), QPoint(x2 - 1, y)), c);
}
void vLine(QPainter &p, const QColor &c, int x, int y1, int y2)
{
    p.fillRect(QRect(QPoint(x - 1, y1), QPoint(x, y2 - 1)), c);
}

} // namespace

void paintBorder(QPainter &p, QSize size)
{
    const int w = size.width(), h = size.height();
    using namespace palette;
    hLine(p, white, -1, w, 0);
    hLine(p, greyB1, 0, w, 2);
    vLine(p, white, 0, 0, h);
    vLine(p, greyB1, 2, 1, h);
    hLine(p, grey7E, 1, w, h - 2);
    hLine(p, black, -1, w, h);
    vLine(p, grey7E, w - 2, 1, h - 2);
    vLine(p, black, w, -1, h + 1);
}

void paintBorderPressed(QPainter &p, QSize size)
{
    const int w = size.width(), h = size.height();
    using namespace palette;
    hLine(p, black, -1, w + 1, 0);
    hLine(p, grey7E, 0, w, 2);
    vLine(p, black, 0, 0, h + 1);
    vLine(p, grey7E, 2, 1, h);
    hLine(p, greyB1, 3, w, h - 2);
    hLine(p, white, 1, w, h);
    vLine(p, greyB1, w - 2, 3, h - 2);
    vLine(p, white, w, 1, h + 1);
}

void paintDottedBorder(QPainter &p, QSize size, int inset)
{
    // A 1-pixel line at coordinate c lies on pixel c, kept inside the area.
    const int w = size.width(), h = size.height();
    const int b = inset / 2;
    const int right = w - inset / 2;
    const int bottom = h - inset / 2;
    const int rightPx = std::min(right, w - 1);
    const int bottomPx = std::min(bottom, h - 1);
    const QColor c = palette::black;
    for (int x = b; x < right; x += 5) {
        p.fillRect(QRect(x, b, 2, 1), c);
        p.fillRect(QRect(x, bottomPx, 2, 1), c);
    }
    for (int y = b; y < bottom; y += 5) {
        p.fillRect(QRect(b, y, 1, 2), c);
        p.fillRect(QRect(rightPx, y, 1, 2), c);
    }
}

void paintChessBoard(QPainter &p, QSize size)
{
    const int rows = (size.height() + 1) / 2;
    const int cols = (size.width() + 1) / 2;
    p.fillRect(QRect(QPoint(0, 0), size), palette::silver);
    for (int i = 0; i < rows; ++i)
        for (int j = (i % 2); j < cols; j += 2)
            p.fillRect(QRect(2 * j, 2 * i, 2, 2), palette::white);
}

} // namespace tovra
