#pragma once

#include "ui/controls/push_control.h"

namespace tovra {

// A radio row of the settings screen: the radio image (14 wide), 10 pixels
// of space and the label, black "tovra" 16, in a box 42 high. A click or
// Space/Enter while it has the focus runs its action, also on the row that
// is already selected. Hover gives it the focus, which draws a dotted frame
// around the label box; the row keeps the focus after a keyboard activation.
// The row stores nothing: its owner sets the selection from the value it
// shows.
class MySetting : public PushControl {
    Q_OBJECT
public:
    static constexpr int kRadioWidth = 14;
    static constexpr int kGap = 10;
    static constexpr int kHeight = 42;
    // Free space between the label and its dotted frame.
    static constexpr int kLabelPadding = 4;

    MySetting(const QString &label, bool selected, Action action, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    QString label() const override { return m_label; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    std::optional<bool> selection() const override { return m_selected; }

    // Where the label box lies in the row (the dotted frame's rectangle).
    QRect labelBox() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool showsDotted() const override { return false; }
    void paintContent(QPainter &p) override;

private:
    QString m_label;
    bool m_selected;
};

} // namespace tovra
