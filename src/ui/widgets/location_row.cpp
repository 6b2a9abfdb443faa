#include "ui/widgets/location_row.h"

#include "keys/vless_location.h"
#include "ui/controls/image_cache.h"
#include "ui/painters/painters.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/ping_loading_widget.h"
#include "ui/widgets/thin_scroll_bar.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tovra {

namespace {

const QString kRadioActive = QStringLiteral("assets/radioButtonActive.png");
const QString kRadio = QStringLiteral("assets/radioButton.png");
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

bool measured(const VlessStaticNew &e)
{
    return e.ping && *e.ping != VlessStaticNew::kPingFailed;
}

} // namespace

// ---- LocationListModel ------------------------------------------------------

LocationListModel::LocationListModel(QObject *parent) : QAbstractListModel(parent) {}

int LocationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LocationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    if (role == Qt::AccessibleTextRole)
        return spokenRow(index.row());
    if (role != Qt::DisplayRole)
        return {};
    const VlessStaticPtr shown = shownEntry(index.row());
    return shown ? shown->title : LocationRow::kNoData;
}

QString LocationListModel::spokenRow(int row) const
{
    const VlessStaticPtr shown = shownEntry(row);
    QStringList parts;
    if (shown && shown->location)
        parts << location(*shown->location);
    parts << (shown ? shown->title : LocationRow::kNoData);
    if (shown && !shown->tags.isEmpty())
        parts << shown->tags.join(QStringLiteral(", "));
    if (isAutomatic(row))
        parts << LocationRow::kAutoText;
    else if (shown && measured(*shown))
        parts << m_latencyFormat.arg(*shown->ping);
    return parts.join(QStringLiteral(", "));
}

void LocationListModel::setRows(VpnKeyPtr key, bool automatic, const std::vector<VlessStaticPtr> &entries)
{
    std::vector<VlessStaticPtr> rows;
    rows.reserve(entries.size() + 1);
    if (automatic)
        rows.push_back(nullptr);
    rows.insert(rows.end(), entries.begin(), entries.end());
    m_key = std::move(key);

    if (rows == m_rows) {
        if (!rows.empty())
            emit dataChanged(index(0), index(int(rows.size()) - 1));
        return;
    }
    if (rows.size() == m_rows.size()) {
        // Re-sorted: the same entries in another order.
        QHash<const VlessStaticNew *, int> newRow;
        newRow.reserve(qsizetype(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i)
            newRow.insert(rows[i].get(), int(i));
        bool same = newRow.size() == qsizetype(rows.size());
        for (size_t i = 0; same && i < m_rows.size(); ++i)
            same = newRow.contains(m_rows[i].get());
        if (same) {
            emit layoutAboutToBeChanged();
            const QModelIndexList before = persistentIndexList();
            QModelIndexList after;
            after.reserve(before.size());
            for (const QModelIndex &i : before)
                after << index(newRow.value(m_rows[size_t(i.row())].get()));
            m_rows = std::move(rows);
            changePersistentIndexList(before, after);
            emit layoutChanged();
            return;
        }
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

VlessStaticPtr LocationListModel::entryAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)] : nullptr;
}

bool LocationListModel::isAutomatic(int row) const
{
    return row >= 0 && row < int(m_rows.size()) && !m_rows[size_t(row)];
}

VlessStaticPtr LocationListModel::shownEntry(int row) const
{
    if (isAutomatic(row))
        return m_key ? m_key->autoVlessStatic : nullptr;
    return entryAt(row);
}

bool LocationListModel::isActive(int row) const
{
    if (!m_key || row < 0 || row >= int(m_rows.size()))
        return false;
    if (m_key->vlessStatics.size() == 1)
        return true;
    return m_rows[size_t(row)] == m_key->currentVlessStatic;
}

int LocationListModel::activeRow() const
{
    for (int r = 0; r < int(m_rows.size()); ++r) {
        if (isActive(r))
            return r;
    }
    return -1;
}

// ---- LocationRow ------------------------------------------------------------

LocationRow::LocationRow(const LocationListModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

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
    return shown->tags.join(QStringLiteral(", ")) + QStringLiteral("     ");
}

QString LocationRow::pingText(const VlessStaticNew &entry)
{
    return measured(entry) ? QString::number(*entry.ping) : QString();
}

LocationRow::Geometry LocationRow::geometry(const QRect &row, int index) const
{
    Geometry g;
    const QRect content = row.adjusted(kPadding, kVerticalPadding, -kPadding, -kVerticalPadding);
    const int cy = content.center().y();
    g.radio = QRect(content.left(), cy - kRadioWidth / 2, kRadioWidth, kRadioWidth);

    const QPixmap flag = ImageCache::pixmap(flagPath(index));
    const int flagWidth = flag.isNull() || flag.height() == 0 ? 40 : qRound(double(kFlagHeight) * flag.width() / flag.height());
    const int framed = kFlagHeight + 3;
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
        g.number = QRect(right - w, content.top(), w, content.height());
        const int markWidth = e && !e->ping ? PingLoadingWidget::kWidth : kMarkWidth;
        g.mark = QRect(g.number.left() - kNumberGap - markWidth, cy - markWidth / 2, markWidth, markWidth);
        right = g.mark.left();
    }

    const int textLeft = g.flag.right() + 1 + kTextGap;
    g.text = QRect(textLeft, content.top(), std::max(0, right - kRightGap - textLeft), content.height());
    const int titleHeight = QFontMetrics(titleFont()).height();
    if (!tagsText(index).isEmpty()) {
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

bool LocationRow::tagsOverflow(const QRect &row, const QModelIndex &index) const
{
    const QString tags = tagsText(index.row());
    if (tags.isEmpty())
        return false;
    return QFontMetrics(tagsFont()).horizontalAdvance(tags) > tagsRect(row, index).width();
}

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
        p->save();
        p->setClipRect(g.tags);
        if (width > g.tags.width()) {
            const qint64 runMs = qint64(width * 1000.0 / kTagsSpeed);
            const qint64 t = m_clock % (runMs + kTagsPauseMs);
            const double offset = t < kTagsPauseMs ? 0.0 : (t - kTagsPauseMs) * kTagsSpeed / 1000.0;
            const QRectF line(g.tags);
            p->drawText(QRectF(line.left() - offset, line.top(), width, line.height()), Qt::AlignLeft | Qt::AlignVCenter, tags);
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
        p->translate(r.topLeft());
        paintDottedBorder(*p, r.size(), kFocusInset);
    }
    p->restore();
}

// ---- LocationList -----------------------------------------------------------

LocationList::LocationList(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("locationList"));
    m_model = new LocationListModel(this);
    setModel(m_model);
    m_delegate = new LocationRow(m_model, this);
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ThinScrollBar::install(this, QStringLiteral("locationScrollBar"));
    verticalScrollBar()->setSingleStep(20);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoScroll(false);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
    viewport()->setAutoFillBackground(false);

    m_tagsTimer.setInterval(33);
    connect(&m_tagsTimer, &QTimer::timeout, this, &LocationList::tickTags);
    connect(m_model, &QAbstractItemModel::modelReset, this, &LocationList::scheduleAnimations);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &LocationList::scheduleAnimations);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &LocationList::scheduleAnimations);
}

int LocationList::focusedRow() const
{
    return hasFocus() && currentIndex().isValid() ? currentIndex().row() : -1;
}

void LocationList::focusRowAndReveal(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    executeDelayedItemsLayout();
    updateGeometries();
    const QModelIndex index = m_model->index(row);
    setCurrentIndex(index);
    setFocus(Qt::OtherFocusReason);
    const int rowInWindow = viewport()->mapTo(window(), visualRect(index).topLeft()).y();
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(std::clamp(rowInWindow - 6 * LocationRow::kHeight, bar->minimum(), bar->maximum()));
    syncFocusRow();
}

QHash<PingLoadingWidget *, int> LocationList::loadingBars() const
{
    QHash<PingLoadingWidget *, int> bars;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const VlessStaticPtr e = m_model->entryAt(r);
        if (PingLoadingWidget *w = e ? m_loading.value(e.get()) : nullptr)
            bars.insert(w, r);
    }
    return bars;
}

void LocationList::choose(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    emit rowChosen(m_model->entryAt(row));
}

void LocationList::syncFocusRow()
{
    if (!m_delegate)
        return; // while the view is being set up
    m_delegate->setFocusRow(focusedRow());
    viewport()->update();
}

bool LocationList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave) {
        m_pressRow = -1;
        if (hasFocus())
            clearFocus();
    }
    return QListView::viewportEvent(event);
}

void LocationList::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const QModelIndex index = indexAt(e->position().toPoint());
    m_pressRow = index.isValid() ? index.row() : -1;
    m_pressPos = e->position().toPoint();
    m_dragged = false;
    if (index.isValid()) {
        setCurrentIndex(index);
        setFocus(Qt::MouseFocusReason);
    }
    e->accept();
}

void LocationList::mouseDoubleClickEvent(QMouseEvent *e)
{
    mousePressEvent(e);
}

void LocationList::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    if ((e->buttons() & Qt::LeftButton) && m_pressRow >= 0 && (pos - m_pressPos).manhattanLength() > 18)
        m_dragged = true;
    const QModelIndex index = indexAt(pos);
    if (index.isValid()) {
        if (index != currentIndex())
            setCurrentIndex(index);
        if (!hasFocus())
            setFocus(Qt::MouseFocusReason);
    } else if (hasFocus()) {
        clearFocus();
    }
    e->accept();
}

void LocationList::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int pressed = m_pressRow;
    m_pressRow = -1;
    const QModelIndex index = indexAt(e->position().toPoint());
    if (pressed < 0 || m_dragged || !index.isValid() || index.row() != pressed)
        return;
    choose(pressed);
}

void LocationList::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        if (!e->isAutoRepeat() && currentIndex().isValid())
            choose(currentIndex().row());
        return;
    default:
        QListView::keyPressEvent(e);
        if (currentIndex().isValid())
            scrollTo(currentIndex());
    }
}

bool LocationList::focusNextPrevChild(bool next)
{
    if (hasFocus() && currentIndex().isValid()) {
        const int target = currentIndex().row() + (next ? 1 : -1);
        if (target >= 0 && target < m_model->rowCount()) {
            setCurrentIndex(m_model->index(target));
            scrollTo(currentIndex());
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void LocationList::focusInEvent(QFocusEvent *e)
{
    QListView::focusInEvent(e);
    if (m_model->rowCount() > 0 && e->reason() == Qt::BacktabFocusReason)
        setCurrentIndex(m_model->index(m_model->rowCount() - 1));
    else if (!currentIndex().isValid() && m_model->rowCount() > 0 && e->reason() != Qt::MouseFocusReason)
        setCurrentIndex(m_model->index(0));
    if ((e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason) && currentIndex().isValid())
        scrollTo(currentIndex());
    syncFocusRow();
}

void LocationList::focusOutEvent(QFocusEvent *e)
{
    QListView::focusOutEvent(e);
    syncFocusRow();
}

void LocationList::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    syncFocusRow();
}

void LocationList::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    scheduleAnimations();
}

void LocationList::resizeEvent(QResizeEvent *e)
{
    QListView::resizeEvent(e);
    scheduleAnimations();
}

void LocationList::showEvent(QShowEvent *e)
{
    QListView::showEvent(e);
    scheduleAnimations();
}

void LocationList::hideEvent(QHideEvent *e)
{
    QListView::hideEvent(e);
    m_tagsTimer.stop();
}

void LocationList::scheduleAnimations()
{
    if (m_animationsScheduled)
        return;
    m_animationsScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_animationsScheduled = false;
        updateAnimations();
    });
}

std::pair<int, int> LocationList::visibleRows() const
{
    const int count = m_model->rowCount();
    if (count == 0)
        return {0, -1};
    int first = indexAt(QPoint(1, 0)).row();
    int last = indexAt(QPoint(1, viewport()->height() - 1)).row();
    if (first < 0)
        first = 0;
    if (last < 0)
        last = count - 1;
    return {first, last};
}

void LocationList::updateAnimations()
{
    QHash<const VlessStaticNew *, PingLoadingWidget *> keep;
    bool overflow = false;
    if (isVisible()) {
        const auto [first, last] = visibleRows();
        for (int r = first; r <= last; ++r) {
            const QModelIndex index = m_model->index(r);
            const QRect rect = visualRect(index);
            const VlessStaticPtr e = m_model->entryAt(r);
            if (e && !e->ping) {
                PingLoadingWidget *w = m_loading.take(e.get());
                if (!w) {
                    if (!m_spareBars.empty()) {
                        w = m_spareBars.back();
                        m_spareBars.pop_back();
                    } else {
                        w = new PingLoadingWidget(viewport());
                    }
                    w->restart(); // a new row's bars start at step 0
                }
                const QRect mark = m_delegate->markRect(rect, index);
                w->move(mark.left(), mark.top() + (mark.height() - w->height()) / 2);
                w->show();
                keep.insert(e.get(), w);
            }
            overflow = overflow || m_delegate->tagsOverflow(rect, index);
        }
    }
    for (PingLoadingWidget *w : std::as_const(m_loading)) {
        w->hide();
        m_spareBars.push_back(w);
    }
    m_loading = std::move(keep);
    if (overflow && !m_tagsTimer.isActive()) {
        if (!m_clock.isValid())
            m_clock.start();
        m_tagsTimer.start();
    } else if (!overflow) {
        m_tagsTimer.stop();
    }
}

void LocationList::tickTags()
{
    if (!isVisible()) {
        m_tagsTimer.stop();
        return;
    }
    m_delegate->setClock(m_clock.elapsed());
    const auto [first, last] = visibleRows();
    for (int r = first; r <= last; ++r) {
        const QModelIndex index = m_model->index(r);
        const QRect rect = visualRect(index);
        if (m_delegate->tagsOverflow(rect, index))
            viewport()->update(m_delegate->tagsRect(rect, index));
    }
}

} // namespace tovra
