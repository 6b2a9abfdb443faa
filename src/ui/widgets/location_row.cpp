#include "ui/widgets/location_row.h"

#include "keys/vless_location.h"
#include "ui/controls/image_cache.h"
#include "ui/painters/painters.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/location_list_model.h"
#include "ui/widgets/ping_loading_widget.h"

#include <QPainter>

#include <algorithm>

namespace tovra {

namespace {

const QString kRadioActive = QStringLiteral("assets/radioButtonActive.png");
const QString kRadio = QStringLiteral("assets/radioButton.png");
// Taken off the top and bottom of a row, so a 50 pixel row leaves 34 pixels for content.
constexpr int kVerticalPadding = 8;
constexpr int kFlagGap = 12;   // radio to flag
constexpr int kTextGap = 10;   // flag to text
constexpr int kRightGap = 8;   // text to the right part
constexpr int kNumberGap = 10; // mark to number
constexpr int kFocusInset = 2;

QFont titleFont()
{
    return usualBStyle().font();
}
QFont tagsFont()
{
    return makeFont(QString::fromLatin1(kRobotoMonoFamily), 12);
}
QColor tagsColor()
{
    return QColor(0, 0, 0, 153); // the body text colour at 60 %
}
QFont autoFont()
{
    return makeFont(QString::fromLatin1(kTovraFamily), 16, 700);
}
QFont numberFont()
{
    return makeFont(QString::fromLatin1(kRobotoMonoFamily), 14, 700);
}

} // namespace

LocationRow::LocationRow(const LocationListModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

// The width falls back to 300 while the view has not supplied one; the height is the same for
// every row, as the view's uniform sizes require.
QSize LocationRow::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width() > 0 ? option.rect.width() : 300, kHeight};
}

QString LocationRow::flagPath(int row) const
{
    const VlessStaticPtr shown = m_model->shownEntry(row);
    if (!shown || !shown->location)
        return kNotFoundFlag;
    const QString path = flagAsset(*shown->location);
    return ImageCache::exists(path) ? path : kNotFoundFlag;
}

QString LocationRow::tagsText(int row) const
{
    const VlessStaticPtr shown = m_model->shownEntry(row);
    if (!shown || shown->tags.isEmpty())
        return {};
    // The trailing spaces form the gap between the two copies drawn while the line scrolls, and
    // they count towards the measured width.
    return shown->tags.join(QStringLiteral(", ")) + QStringLiteral("     ");
}

bool LocationRow::measured(const VlessStaticNew &entry)
{
    return entry.ping && *entry.ping != VlessStaticNew::kPingFailed;
}

QString LocationRow::pingText(const VlessStaticNew &entry)
{
    return measured(entry) ? QString::number(*entry.ping) : QString();
}

// Lays the row out from both ends: radio and flag from the left, number and mark from the right,
// and the text takes what is left. For a 300 by 50 row at the origin the content is x 12 to 288,
// the radio starts at 12 and the flag at 38. Parts that a row lacks stay null rectangles.
LocationRow::Geometry LocationRow::geometry(const QRect &row, int index) const
{
    Geometry g;
    const QRect content = row.adjusted(kPadding, kVerticalPadding, -kPadding, -kVerticalPadding);
    const int cy = content.center().y();
    g.radio = QRect(content.left(), cy - kRadioWidth / 2, kRadioWidth, kRadioWidth);

    const QPixmap flag = ImageCache::pixmap(flagPath(index));
    // Keeps the picture's proportions at the fixed height: a 60 by 40 flag becomes 45 wide. The
    // fallback of 40 also avoids dividing by a zero height.
    const int flagWidth = flag.isNull() || flag.height() == 0 ? 40 : qRound(double(kFlagHeight) * flag.width() / flag.height());
    // The 3 is the white frame of 1.5 pixels on both sides; the width below gets the same.
    const int framed = kFlagHeight + 3;
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 wherever the next part
    // is placed.
    g.flag = QRect(g.radio.right() + 1 + kFlagGap, cy - framed / 2, flagWidth + 3, framed);

    int right = content.right() + 1;
    if (m_model->isAutomatic(index)) {
        const int w = QFontMetrics(autoFont()).horizontalAdvance(kAutoText);
        g.autoLabel = QRect(right - w, content.top(), w, content.height());
        right = g.autoLabel.left();
    } else {
        const VlessStaticPtr e = m_model->entryAt(index);
        const QString number = e ? pingText(*e) : QString();
        const int w = number.isEmpty() ? 0 : QFontMetrics(numberFont()).horizontalAdvance(number);
        // Without a number this is an empty rectangle at the right edge, so the mark keeps its gap
        // from the edge. With a 25 pixel number ending at 288, the number starts at 263 and the
        // mark at 237.
        g.number = QRect(right - w, content.top(), w, content.height());
        // The loading bars have a width of their own, and the view reads this rectangle to place
        // them.
        const int markWidth = e && !e->ping ? PingLoadingWidget::kWidth : kMarkWidth;
        g.mark = QRect(g.number.left() - kNumberGap - markWidth, cy - markWidth / 2, markWidth, markWidth);
        right = g.mark.left();
    }

    const int textLeft = g.flag.right() + 1 + kTextGap;
    // In a narrow row the right part can overlap the flag; the width then stays at 0 instead of
    // turning negative.
    g.text = QRect(textLeft, content.top(), std::max(0, right - kRightGap - textLeft), content.height());
    const int titleHeight = QFontMetrics(titleFont()).height();
    if (!tagsText(index).isEmpty()) {
        // Centres the two lines as a block, one pixel higher, but never above the content. With a
        // title 17 high, (34 - 15 - 17) / 2 - 1 is 0, so the tags start at the content's top and
        // the title 15 pixels below.
        const int top = content.top() + std::max(0, (content.height() - kTagsLineHeight - titleHeight) / 2 - 1);
        g.tags = QRect(g.text.left(), top, g.text.width(), kTagsLineHeight);
        g.title = QRect(g.text.left(), g.tags.bottom() + 1, g.text.width(), titleHeight);
    } else {
        g.title = QRect(g.text.left(), cy - titleHeight / 2, g.text.width(), titleHeight);
    }
    return g;
}

QRect LocationRow::markRect(const QRect &row, const QModelIndex &index) const
{
    return geometry(row, index.row()).mark;
}

QRect LocationRow::tagsRect(const QRect &row, const QModelIndex &index) const
{
    return geometry(row, index.row()).tags;
}

// Uses the same font, text and width as paint, so the timer runs for the same rows that paint
// scrolls.
bool LocationRow::tagsOverflow(const QRect &row, const QModelIndex &index) const
{
    const QString tags = tagsText(index.row());
    if (tags.isEmpty())
        return false;
    return QFontMetrics(tagsFont()).horizontalAdvance(tags) > tagsRect(row, index).width();
}

// Reads the row number, rectangle and model directly and does not use the option's selection or
// hover state. The scroll position comes from m_clock, so a repaint without a new clock value
// draws the same picture.
void LocationRow::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int row = index.row();
    const QRect r = option.rect;
    const Geometry g = geometry(r, row);
    p->save();
    p->setRenderHint(QPainter::SmoothPixmapTransform);

    // Radio.
    const QPixmap radio = ImageCache::scaled(m_model->isActive(row) ? kRadioActive : kRadio, g.radio.size());
    if (!radio.isNull())
        p->drawPixmap(g.radio.left() + (g.radio.width() - radio.width()) / 2,
                      g.radio.top() + (g.radio.height() - radio.height()) / 2, radio);

    // Flag in its white frame.
    const QRectF frame(g.flag);
    p->fillRect(frame, palette::white);
    // The frame is 1.5 pixels wide, so the picture needs a fractional rectangle.
    const QRectF image = frame.adjusted(kFlagFrame, kFlagFrame, -kFlagFrame, -kFlagFrame);
    const QPixmap flag = ImageCache::pixmap(flagPath(row));
    if (!flag.isNull())
        p->drawPixmap(image, flag, QRectF(flag.rect()));

    // Tags line, scrolling sideways when wider than the line.
    const QString tags = tagsText(row);
    if (!tags.isEmpty() && g.tags.width() > 0) {
        p->setFont(tagsFont());
        p->setPen(tagsColor());
        const QFontMetrics fm(p->font());
        const int width = fm.horizontalAdvance(tags);
        // A nested save, so that the clip ends with the tags and does not cut off the title.
        p->save();
        p->setClipRect(g.tags);
        if (width > g.tags.width()) {
            // One cycle is a pause followed by a run of exactly one text width. Text 450 pixels
            // wide takes 10000 ms at 45 pixels per second, so the cycle lasts 11000 ms; at t =
            // 3000 the offset is 90.
            const qint64 runMs = qint64(width * 1000.0 / kTagsSpeed);
            const qint64 t = m_clock % (runMs + kTagsPauseMs);
            const double offset = t < kTagsPauseMs ? 0.0 : (t - kTagsPauseMs) * kTagsSpeed / 1000.0;
            const QRectF line(g.tags);
            p->drawText(QRectF(line.left() - offset, line.top(), width, line.height()), Qt::AlignLeft | Qt::AlignVCenter, tags);
            // The second copy follows directly behind the first. At the end of the run it stands
            // where the first one began, so the return to offset 0 is not visible.
            p->drawText(QRectF(line.left() - offset + width, line.top(), width, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        tags);
        } else {
            p->drawText(g.tags, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(tags, Qt::ElideRight, g.tags.width()));
        }
        p->restore();
    }

    // Title.
    const VlessStaticPtr shown = m_model->shownEntry(row);
    const QString title = shown ? shown->title : (m_model->isAutomatic(row) ? kNoData : QString());
    p->setFont(titleFont());
    p->setPen(palette::black);
    p->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(p->font()).elidedText(title, Qt::ElideRight, std::max(0, g.title.width())));

    // Right part.
    if (m_model->isAutomatic(row)) {
        p->setFont(autoFont());
        p->setPen(palette::black);
        p->drawText(g.autoLabel, Qt::AlignRight | Qt::AlignVCenter, kAutoText);
    } else if (const VlessStaticPtr e = m_model->entryAt(row)) {
        if (!e->ping) {
            // The animated bars lie over this, from their first step.
            signal_bars::paint(*p, QRectF(g.mark), 0, palette::navy, PingLoadingWidget::kOffColor);
        } else if (*e->ping == VlessStaticNew::kPingFailed) {
            signal_bars::paintFailed(*p, QRectF(g.mark));
        } else {
            signal_bars::paint(*p, QRectF(g.mark), 4, palette::navy, palette::navy);
            p->setFont(numberFont());
            p->setPen(palette::navy);
            p->drawText(g.number, Qt::AlignRight | Qt::AlignVCenter, pingText(*e));
        }
    }

    if (row == m_focusRow) {
        // The border takes just a size and starts at the origin, so the painter is moved to the
        // row; the restore below undoes this.
        p->translate(r.topLeft());
        paintDottedBorder(*p, r.size(), kFocusInset);
    }
    p->restore();
}

} // namespace tovra
