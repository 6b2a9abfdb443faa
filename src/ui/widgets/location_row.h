#pragma once

#include "keys/vpn_key.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QListView>
#include <QPoint>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <vector>

namespace tovra {

class PingLoadingWidget;

// The rows of the location list: optionally the automatic row first, then
// server entries of the connected key (in the key's order or a search order).
class LocationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LocationListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The display role gives the row's text (the automatic row's "N/A" when
    // the balancer has not picked an entry). The accessible text role gives
    // what a screen reader says for the row: the flag's country, the title,
    // the tags and the latency ("(auto)" for the automatic row).
    QVariant data(const QModelIndex &index, int role) const override;
    // How the latency is read out: "%1" stands for the milliseconds.
    void setLatencyFormat(const QString &format) { m_latencyFormat = format; }

    // Shows `entries` of `key` (after an automatic row when `automatic`).
    // The same rows only repaint; the same rows in another order move, and
    // the focused row moves with its entry; anything else starts afresh.
    void setRows(VpnKeyPtr key, bool automatic, const std::vector<VlessStaticPtr> &entries);

    const VpnKeyPtr &key() const { return m_key; }
    // The row's entry; null for the automatic row.
    VlessStaticPtr entryAt(int row) const;
    bool isAutomatic(int row) const;
    // The entry whose data an automatic row shows (the balancer's pick).
    VlessStaticPtr shownEntry(int row) const;
    // The active radio: every row of a one-entry key; otherwise the pinned
    // entry's row, or the automatic row while nothing is pinned; none without
    // a connected key.
    bool isActive(int row) const;
    int activeRow() const;

private:
    QString spokenRow(int row) const;

    VpnKeyPtr m_key;
    std::vector<VlessStaticPtr> m_rows; // null: the automatic row
    QString m_latencyFormat = QStringLiteral("%1");
};

// One row of the location list, painted: the radio, the flag in a white
// frame, the tags line (scrolling sideways when too wide) above the title,
// and at the right "(auto)" or the latency mark and number.
class LocationRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeight = 50;
    static constexpr int kPadding = 12; // left and right of a row
    static constexpr int kRadioWidth = 14;
    static constexpr int kFlagHeight = 30;
    static constexpr double kFlagFrame = 1.5;
    static constexpr int kTagsLineHeight = 15;
    static constexpr int kMarkWidth = 16;
    static constexpr double kTagsSpeed = 45.0; // pixels per second
    static constexpr int kTagsPauseMs = 1000;
    static inline const QString kNotFoundFlag = QStringLiteral("assets/flags/notfound.webp");
    static inline const QString kAutoText = QStringLiteral("(auto)");
    static inline const QString kNoData = QStringLiteral("N/A");

    explicit LocationRow(const LocationListModel *model, QObject *parent = nullptr);

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The row showing the dotted focus rectangle; -1 for none.
    void setFocusRow(int row) { m_focusRow = row; }
    // Time for the sideways-scrolling tags, in milliseconds.
    void setClock(qint64 ms) { m_clock = ms; }

    // Where the row's latency mark sits.
    QRect markRect(const QRect &row, const QModelIndex &index) const;
    // The tags line of the row, and whether its text is wider than the line.
    QRect tagsRect(const QRect &row, const QModelIndex &index) const;
    bool tagsOverflow(const QRect &row, const QModelIndex &index) const;
    // The flag image the row shows (the not-found flag when there is none or
    // it cannot be loaded).
    QString flagPath(int row) const;
    // The tags text: the tags joined by ", " and five spaces; empty without tags.
    QString tagsText(int row) const;
    // The number at the right ("" while unknown or failed).
    static QString pingText(const VlessStaticNew &entry);

private:
    struct Geometry {
        QRect radio, flag, text, tags, title, mark, number, autoLabel;
    };
    Geometry geometry(const QRect &row, int index) const;

    const LocationListModel *m_model;
    int m_focusRow = -1;
    qint64 m_clock = 0;
};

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
