#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

namespace tovra {

// The push interaction shared by the client's buttons:
// - the pointer entering gives the control keyboard focus, leaving takes it
//   away; focus shows the dotted rectangle, so hover and Tab look the same;
// - pointer down sinks the bevel, a completed click releases it and runs the
//   action; a drag (the pointer moved beyond the touch slop, or released
//   outside) releases it without running the action;
// - Space or Enter on the focused control runs the action, and the control
//   gives up focus (to the group around it) unless it keeps it (the tab
//   buttons do);
// - the hand cursor.
// Subclasses draw their face in paintContent(); the base paints the
// background, the bevel and the dotted rectangle around it.
class PushControl : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    // Distance the pointer may move between down and up for a click.
    static constexpr int kTouchSlop = 18;

    explicit PushControl(QWidget *parent = nullptr);

    void setAction(Action action) { m_action = std::move(action); }
    bool isPressed() const { return m_pressed; }

    // Runs the action as a click would.
    void activate();
    // Whether a click or a keyboard activation would run the action now.
    bool acceptsActivation() const { return isInteractive(); }

    // The caption the control draws (what a screen reader names it by);
    // empty for a control that draws none.
    virtual QString label() const { return {}; }
    // For one choice of a group (a tab, an order, a settings row): whether
    // it is the chosen one; nothing for any other control.
    virtual std::optional<bool> selection() const { return std::nullopt; }

signals:
    void activated();

protected:
    // Whether pointer down and activation do anything now.
    virtual bool isInteractive() const { return true; }
    // Whether the control has a pressed state (a sunken bevel).
    bool m_hasPressedState = true;
    // Whether the control keeps focus after a keyboard activation.
    bool m_keepFocusOnKey = false;
    // Background colour; invalid for none.
    QColor m_background;
    // Bevel drawn around the face; false for none.
    bool m_hasBevel = true;
    // Inset of the dotted focus rectangle.
    int m_dottedInset = 0;

    virtual void paintContent(QPainter &p) = 0;
    // Sunken bevel now (pressed by default).
    virtual bool isSunken() const { return m_pressed; }
    // Dotted rectangle now (focused by default).
    virtual bool showsDotted() const { return hasFocus(); }
    virtual void paintBackground(QPainter &p);

    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    // After a keyboard activation: the focus leaves the control.
    void giveUpFocus();

    Action m_action;
    bool m_pressed = false;
    bool m_dragged = false;
    QPoint m_pressPos;
};

} // namespace tovra
