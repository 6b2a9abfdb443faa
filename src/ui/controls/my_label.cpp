#include "my_label.h"

#include "ui/accessibility.h"
#include "ui/controls/icon_buttons.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tovra {

namespace {
QFont captionFont() { return makeFont(QString::fromLatin1(kRobotoMonoFamily), 14, 400); }

// The words of `text` between runs of ASCII white space (tab, line feed,
// vertical tab, form feed, carriage return, space).
QStringList words(const QString &text)
{
    const auto isSpace = [](QChar c) { return c == QLatin1Char(' ') || (c.unicode() >= 9 && c.unicode() <= 13); };
    QStringList out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size() || isSpace(text.at(i));
        if (end && start >= 0) {
            out << text.mid(start, i - start);
            start = -1;
        } else if (!end && start < 0) {
            start = i;
        }
    }
    return out;
}
} // namespace

MyLabel::MyLabel(const QString &iconPath, const QString &caption, Action action, QWidget *parent)
    : PushControl(parent), m_iconPath(iconPath), m_caption(caption)
{
    m_hasBevel = false;
    m_hasPressedState = false;
    m_keepFocusOnKey = true;
    m_dottedInset = 0;
    setAction(std::move(action));
    QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MyLabel::setCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    updateGeometry();
    update();
    nameChanged(this);
}

QSize MyLabel::sizeHint() const
{
    const QFontMetrics fm(captionFont());
    int widest = 0;
    for (const QString &line : m_caption.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    const int contentWidth = std::max(kIcon, widest);
    const int lines = int(m_caption.count(QLatin1Char('\n'))) + 1;
    return {contentWidth + 2 * kFree, kIcon + kGap + lines * fm.height() + 2 * kFree};
}

int MyLabel::heightForWidth(int width) const
{
    const QFontMetrics fm(captionFont());
    return kIcon + kGap + int(captionLines(width).size()) * fm.height() + 2 * kFree;
}

int MyLabel::textWidth(int width) const
{
    // The room between the free sides; a word that does not fit there may
    // use the free sides rather than be broken.
    // Measured in fractions and rounded up: the line breaker measures finer
    // than whole pixels.
    const QFontMetricsF fm(captionFont());
    int room = std::max(1, width - 2 * kFree);
    for (const QString &word : words(m_caption))
        room = std::max(room, std::min(width, int(std::ceil(fm.horizontalAdvance(word))) + 1));
    return room;
}

QStringList MyLabel::captionLines(int width) const
{
    QStringList out;
    const int room = textWidth(width);
    for (const QString &paragraph : m_caption.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, captionFont());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room);
            out << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            out << QString();
    }
    return out;
}

void MyLabel::paintContent(QPainter &p)
{
    const QFontMetrics fm(captionFont());
    const QStringList lines = captionLines(width());
    const int contentHeight = kIcon + kGap + int(lines.size()) * fm.height();
    const int top = std::max(0, (height() - contentHeight) / 2);
    const QRect icon((width() - kIcon) / 2, top, kIcon, kIcon);
    drawImageInBox(p, m_iconPath, icon);
    // The anchor, 12 wide, over the icon's bottom-left corner.
    drawImageInBox(p, QStringLiteral("assets/anchor.webp"), QRect(icon.left(), icon.bottom() - 11, 12, 12));
    p.setFont(captionFont());
    p.setPen(palette::white);
    int y = icon.bottom() + 1 + kGap;
    for (const QString &line : lines) {
        p.drawText(QRect(0, y, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                   fm.horizontalAdvance(line) <= width() ? line : fm.elidedText(line, Qt::ElideRight, width()));
        y += fm.height();
    }
}

} // namespace tovra
