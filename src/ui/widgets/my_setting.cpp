#include "my_setting.h"

#include "ui/accessibility.h"
#include "ui/controls/icon_buttons.h"
#include "ui/painters/painters.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"

#include <QFontMetrics>
#include <QPainter>

namespace tovra {

namespace {
QFont labelFont() { return makeFont(QString::fromLatin1(kTovraFamily), 16, 400); }
} // namespace

MySetting::MySetting(const QString &label, bool selected, Action action, QWidget *parent)
    : PushControl(parent), m_label(label), m_selected(selected)
{
    m_hasBevel = false;
    m_hasPressedState = false;
    m_keepFocusOnKey = true;
    setAction(std::move(action));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MySetting::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    updateGeometry();
    update();
    nameChanged(this);
}

void MySetting::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
    checkedChanged(this);
}

QRect MySetting::labelBox() const
{
    const int left = kRadioWidth + kGap;
    return {left, 0, width() - left, height()};
}

QSize MySetting::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    return {kRadioWidth + kGap + fm.horizontalAdvance(m_label) + 2 * kLabelPadding, kHeight};
}

void MySetting::paintContent(QPainter &p)
{
    const QString radio = m_selected ? QStringLiteral("assets/radioButtonActive.png")
                                     : QStringLiteral("assets/radioButton.png");
    drawImageInBox(p, radio, QRect(0, (height() - kRadioWidth) / 2, kRadioWidth, kRadioWidth));

    const QRect box = labelBox();
    p.setFont(labelFont());
    p.setPen(palette::black);
    const QRect text = box.adjusted(kLabelPadding, 0, -kLabelPadding, 0);
    // Cut only what does not fit: the eliding measure is finer than the
    // whole-pixel width the row was given for the label.
    const QFontMetrics fm(labelFont());
    const QString shown =
        fm.horizontalAdvance(m_label) <= text.width() ? m_label : fm.elidedText(m_label, Qt::ElideRight, text.width());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shown);
    if (hasFocus()) {
        p.save();
        p.translate(box.topLeft());
        paintDottedBorder(p, box.size(), 0);
        p.restore();
    }
}

} // namespace tovra
