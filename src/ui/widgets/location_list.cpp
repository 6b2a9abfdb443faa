#include "ui/widgets/location_list.h"

#include "ui/widgets/ping_loading_widget.h"
#include "ui/widgets/thin_scroll_bar.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace tovra {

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
