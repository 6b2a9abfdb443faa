#pragma once

#include <QPointer>
#include <QWidget>

namespace tovra {

// A layer over the whole window, black at 70 %, that takes every pointer and
// keyboard event meant for what lies under it. Its own children (a progress
// indicator, a text, a dialog form) stay usable, from the keyboard too.
class BlockingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BlockingOverlay(QWidget *parent = nullptr);
    // Shows or hides the layer; a shown layer takes the keyboard focus and
    // gives it back, when it goes, to the control that had it.
    void setActive(bool active);
    // Places `content` (a framed dialog form) centred inside `margins`, as
    // wide as the room up to its maximum width and as high as it needs, up
    // to the room. The layer owns it; a new one replaces the old.
    void setCentredContent(QWidget *content, QMargins margins);
    QWidget *centredContent() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    // Tab and Shift+Tab walk only the layer's own controls.
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void placeContent();

    QWidget *m_content = nullptr;
    QPointer<QWidget> m_returnFocus;
    QMargins m_margins;
};

} // namespace tovra
