#pragma once

#include "ui/controls/push_control.h"

namespace tovra {

// A launcher: a 45 x 45 icon with the anchor over its bottom-left corner and a
// caption below, with 30 pixels free on every side. Hover focuses it (dotted
// rectangle at its edge); a click or Space/Enter runs its action and the focus
// stays. It has no pressed look.
class MyLabel : public PushControl {
    Q_OBJECT
public:
    static constexpr int kIcon = 45;
    static constexpr int kFree = 30;
    static constexpr int kGap = 10;

    MyLabel(const QString &iconPath, const QString &caption, Action action, QWidget *parent = nullptr);
    void setCaption(const QString &caption);
    QString caption() const { return m_caption; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintContent(QPainter &p) override;

private:
    QString m_iconPath;
    QString m_caption;
};

} // namespace tovra
