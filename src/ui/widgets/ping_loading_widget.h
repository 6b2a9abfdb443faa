#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace tovra {

// The four-bar signal icons of the location list: four rounded bars of
// rising height, drawn in a 24 x 24 design box scaled into `box`.
namespace signal_bars {

// Bar k (1..4, shortest first) in `on` when k <= `filled`, else in `off`.
void paint(QPainter &p, const QRectF &box, int filled, const QColor &on, const QColor &off);
// A failed probe: grey bars whose tallest ones give their corner to a cross.
void paintFailed(QPainter &p, const QRectF &box);

} // namespace signal_bars

// The animated bars shown while a latency is not measured yet: 18 pixels
// wide; every 150 ms the step counter advances 0, 1, 2, 3, 4 and back to 0,
// and bar k is navy while the counter is at least k, else grey. The timer
// stops at the first tick after the control has left the screen and starts
// again when it is shown.
class PingLoadingWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStepMs = 150;
    static constexpr int kWidth = 18;
    static inline const QColor kOffColor = QColor(0x73, 0x73, 0x73);

    explicit PingLoadingWidget(QWidget *parent = nullptr);

    int step() const { return m_step; }
    bool isAnimating() const { return m_timer.isActive(); }
    // Back to step 0, as a newly made control.
    void restart();
    QSize sizeHint() const override { return {kWidth, kWidth}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void tick();

    int m_step = 0;
    QTimer m_timer;
};

} // namespace tovra
