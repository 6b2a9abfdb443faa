#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;

namespace tovra {

// A text style: colour, pixel size, weight (100..900) and family, with the
// optional letter spacing (pixels) and line height (a factor of the size).
struct TextStyle {
    QColor color;
    int size = 14;
    int weight = 400;
    QString family;
    double letterSpacing = 0;
    double lineHeight = 0; // 0: the font's own

    QFont font() const;
    TextStyle withColor(const QColor &c) const
    {
        TextStyle s = *this;
        s.color = c;
        return s;
    }
    TextStyle withSize(int pixels) const
    {
        TextStyle s = *this;
        s.size = pixels;
        return s;
    }
    TextStyle withWeight(int w) const
    {
        TextStyle s = *this;
        s.weight = w;
        return s;
    }
};

// A font of `family` at a pixel size (never points) and weight. "tovra" is
// drawn by the pixel face for that size (see tovraFace), without smoothing.
QFont makeFont(const QString &family, int pixelSize, int weight = 400);
// Gives a label the style's font and colour.
void applyStyle(QLabel *label, const TextStyle &style);

// The shared style getters; each returns a fresh style.
TextStyle dialogTitleStyle(); // white 16, "tovra"
TextStyle tovraVPNStyle();    // white 20, "tovra"
TextStyle tabButStyle();      // black 18 bold, "tovra"
TextStyle usualBStyle();      // black 14, "tovra"
TextStyle usualWStyle();      // white 16, "robotoMono"
TextStyle withoutKeysStyle(); // black 14, "robotoMono", line height 1.1
// Running text of dialogs: "robotoMono" 14, black.
TextStyle dialogMessageStyle();

// Upper-cases the first character and lower-cases the rest ("uPDATE" gives
// "Update"); an empty text stays empty.
QString capitalize(const QString &text);

} // namespace tovra
