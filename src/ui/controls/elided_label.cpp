#include "elided_label.h"

#include "ui/accessibility.h"
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace tovra {

ElidedLabel::ElidedLabel(const TextStyle &style, const QString &text, QWidget *parent)
    : QWidget(parent), m_style(style), m_font(style.font()), m_text(text)
{
    installAccessibility();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
    nameChanged(this);
}

void ElidedLabel::setStyle(const TextStyle &style)
{
    m_style = style;
    m_font = style.font();
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    return QFontMetrics(m_font).elidedText(m_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up, so that the whole text fits the width it asks for.
    const QFontMetricsF fm(m_font);
    return {int(std::ceil(fm.horizontalAdvance(m_text))) + 1, int(std::ceil(fm.height()))};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(m_font).height()}; }

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(m_style.color);
    p.drawText(rect(), int(m_alignment), shownText());
}

} // namespace tovra
