#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace tovra {

// A plain area painted in one colour (bars and page backgrounds).
class ColourArea : public QWidget {
public:
    explicit ColourArea(QColor colour, QWidget *parent = nullptr) : QWidget(parent), m_colour(colour) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_colour);
    }

private:
    QColor m_colour;
};

} // namespace tovra
