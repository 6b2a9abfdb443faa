#pragma once

#include "ui/controls/push_control.h"

#include <QFont>

namespace tovra {

// The paste control beside the key field: 103 x 50, light grey, always sunken,
// the paste image (30 wide), 4 pixels of space and the literal "paste" (in
// every language), scaled down to fit. Hovering gives it focus; a click or a
// keyboard activation runs its action and then gives up focus.
class PasteButton : public PushControl {
    Q_OBJECT
public:
    static constexpr int kWidth = 103;
    static constexpr int kHeight = 50;
    static inline const QString kLabel = QStringLiteral("paste");

    explicit PasteButton(Action action, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {kWidth, kHeight}; }
    QString label() const override { return kLabel; }

protected:
    bool isSunken() const override { return true; }
    void paintContent(QPainter &p) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    // The label's font, scaled down to fit the width, and its drawn width.
    QFont m_labelFont;
    int m_labelWidth = 0;
};

} // namespace tovra
