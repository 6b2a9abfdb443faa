#pragma once

#include <QSize>

class QPainter;

namespace tovra {

// The look's painters. Lines are 2 pixels wide for the bevels and 1 pixel for
// the dotted focus rectangle; (0, 0) is the top-left corner of the painted
// area of size `size`.

// Raised bevel: white and light grey on the top and left, grey and black on
// the bottom and right.
void paintBorder(QPainter &p, QSize size);
// Sunken bevel: black and grey on the top and left, light grey and white on
// the bottom and right.
void paintBorderPressed(QPainter &p, QSize size);
// Dotted focus rectangle `inset` pixels inside the area: dashes 2 pixels long
// every 5 pixels.
void paintDottedBorder(QPainter &p, QSize size, int inset);
// White and silver squares of 2 x 2 pixels.
void paintChessBoard(QPainter &p, QSize size);

} // namespace tovra
