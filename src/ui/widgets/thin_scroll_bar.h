#pragma once

#include <QPointer>
#include <QScrollBar>
#include <QWidget>

class QAbstractScrollArea;

namespace tovra {

// The client's scroll bar: a grey thumb 3 pixels thick, without track or
// arrows, drawn over the right edge of a scroll area's view, so that it takes
// no room from the content. It shows while the content is longer than the
// view and drives the area's own vertical scroll bar, which stays hidden (the
// wheel and the keys keep scrolling through it). The thumb can be dragged; a
// press beside it moves it there.
class ThinScrollBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThickness = 3;
    static constexpr int kMinThumb = 20;

    // Puts a thin bar over `area`, named `name`.
    static ThinScrollBar *install(QAbstractScrollArea *area, const QString &name);

    // The area's scroll bar that the thumb shows and moves.
    QScrollBar *source() const { return m_source; }
    // The thumb in the bar's coordinates; empty while nothing scrolls.
    QRect thumbRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ThinScrollBar(QAbstractScrollArea *area, QScrollBar *source);
    void place();
    void follow();

    QAbstractScrollArea *m_area;
    QPointer<QScrollBar> m_source;
    int m_dragOffset = -1;
};

} // namespace tovra
