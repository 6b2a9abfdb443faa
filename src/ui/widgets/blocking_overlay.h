#pragma once

#include <QWidget>

namespace tovra {

// A layer over the whole window, black at 70 %, that takes every pointer and
// keyboard event meant for what lies under it. Its own children (a progress
// indicator, a text, a dialog form) stay usable.
class BlockingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BlockingOverlay(QWidget *parent = nullptr);
    // Shows or hides the layer; a shown layer takes the keyboard focus.
    void setActive(bool active);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool focusNextPrevChild(bool) override { return true; }
};

} // namespace tovra
