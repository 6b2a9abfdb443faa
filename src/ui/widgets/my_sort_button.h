#pragma once

#include "ui/controls/push_control.h"

namespace tovra {

// One choice of the location order: 56 high inside a 2.5-pixel black frame,
// bright green when selected, else silver with a 2.5-pixel grey bevel along
// its right and bottom edges, the label centred. The shared push interaction
// without a sunken look: the action runs on release or keyboard activation
// (which gives up the focus); hover gives the focus and the dotted rectangle.
class MySortButton : public PushControl {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    MySortButton(const QString &label, bool selected, Action action, QWidget *parent = nullptr);

    QString label() const override { return m_label; }
    void setLabel(const QString &label);
    bool isSelected() const { return m_selected; }
    std::optional<bool> selection() const override { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override { return {200, kHeight}; }

protected:
    void paintContent(QPainter &p) override;

private:
    QString m_label;
    bool m_selected;
};

} // namespace tovra
