#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace tovra {

// A circular progress indicator: an arc that turns while the control is
// visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QColor color, int strokeWidth, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }
    int angle() const { return m_angle; }
    // Draws a spinner into `rect` of an existing painter (controls that paint
    // one themselves), at `angle` degrees.
    static void paintArc(QPainter &p, const QRectF &rect, const QColor &color, int strokeWidth, int angle);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }

private:
    QColor m_color;
    int m_stroke;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace tovra
