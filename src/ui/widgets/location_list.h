#pragma once

#include "keys/vpn_key.h"
#include "ui/widgets/location_list_model.h"
#include "ui/widgets/location_row.h"

#include <QElapsedTimer>
#include <QHash>
#include <QListView>
#include <QPoint>
#include <QTimer>

#include <utility>
#include <vector>

namespace tovra {

class PingLoadingWidget;

// The location list: a view of painted rows. Each row acts as a button: the
// pointer entering it gives it the focus (leaving takes it away), a click or
// Enter/Space chooses it, Tab walks the rows; the focused row shows the
// dotted rectangle. Rows whose latency is unknown carry animated bars, and
// tags wider than their line scroll sideways, both only while shown.
class LocationList : public QListView {
    Q_OBJECT
public:
    explicit LocationList(QWidget *parent = nullptr);

    LocationListModel *rows() const { return m_model; }
    LocationRow *rowPainter() const { return m_delegate; }
    // The row that has the focus; -1 while the list has none.
    int focusedRow() const;
    // Gives `row` the focus and scrolls the list to the row's vertical
    // position in the window minus six row heights.
    void focusRowAndReveal(int row);
    // The animated bars shown now, with the row each one belongs to.
    QHash<PingLoadingWidget *, int> loadingBars() const;
    bool isScrollingTags() const { return m_tagsTimer.isActive(); }

signals:
    // A row was chosen; the entry is null for the automatic row.
    void rowChosen(VlessStaticPtr entry);

protected:
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void choose(int row);
    void syncFocusRow();
    void scheduleAnimations();
    void updateAnimations();
    void tickTags();
    std::pair<int, int> visibleRows() const;

    LocationListModel *m_model = nullptr;
    LocationRow *m_delegate = nullptr;
    int m_pressRow = -1;
    QPoint m_pressPos;
    bool m_dragged = false;
    QHash<const VlessStaticNew *, PingLoadingWidget *> m_loading;
    std::vector<PingLoadingWidget *> m_spareBars;
    QTimer m_tagsTimer;
    QElapsedTimer m_clock;
    bool m_animationsScheduled = false;
};

} // namespace tovra
