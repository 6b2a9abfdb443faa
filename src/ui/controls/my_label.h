#pragma once

#include "ui/controls/push_control.h"

namespace tovra {

// A launcher: a 45 x 45 icon with the anchor over its bottom-left corner and a
// caption below, with 30 pixels free on every side. The caption keeps its own
// line breaks and wraps at words when the launcher is narrower than it; a
// word wider than the room left between the free sides may use them. Hover
// focuses it (dotted rectangle at its edge); a click or Space/Enter runs its
// action and the focus stays. It has no pressed look.
class MyLabel : public PushControl {
    Q_OBJECT
public:
    static constexpr int kIcon = 45;
    static constexpr int kFree = 30;
    static constexpr int kGap = 10;

    MyLabel(const QString &iconPath, const QString &caption, Action action, QWidget *parent = nullptr);
    void setCaption(const QString &caption);
    QString caption() const { return m_caption; }
    QString label() const override { return m_caption; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The caption's lines as drawn at `width`.
    QStringList captionLines(int width) const;

protected:
    void paintContent(QPainter &p) override;

private:
    int textWidth(int width) const;

    QString m_iconPath;
    QString m_caption;
};

} // namespace tovra
