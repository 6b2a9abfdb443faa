#include "ui/widgets/my_sort_button.h"

#include "ui/accessibility.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"

#include <QPainter>

namespace tovra {

namespace {
constexpr double kFrame = 2.5;
constexpr double kBevel = 2.5;
} // namespace

MySortButton::MySortButton(const QString &label, bool selected, Action action, QWidget *parent)
    : PushControl(parent), m_label(label), m_selected(selected)
{
    m_hasBevel = false;
    m_hasPressedState = false;
    m_dottedInset = 6;
    setAction(std::move(action));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MySortButton::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    update();
    nameChanged(this);
}

void MySortButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
    checkedChanged(this);
}

void MySortButton::paintContent(QPainter &p)
{
    const QRectF all(rect());
    p.fillRect(all, palette::black);
    const QRectF face = all.adjusted(kFrame, kFrame, -kFrame, -kFrame);
    p.fillRect(face, m_selected ? palette::brightGreen : palette::silver);
    if (!m_selected) {
        p.fillRect(QRectF(face.right() - kBevel, face.top(), kBevel, face.height()), palette::grey7E);
        p.fillRect(QRectF(face.left(), face.bottom() - kBevel, face.width(), kBevel), palette::grey7E);
    }
    const TextStyle style = usualBStyle();
    p.setFont(style.font());
    p.setPen(style.color);
    p.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, m_label);
}

} // namespace tovra
