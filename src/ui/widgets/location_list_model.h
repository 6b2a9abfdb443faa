#pragma once

#include "keys/vpn_key.h"

#include <QAbstractListModel>

#include <vector>

namespace tovra {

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

} // namespace tovra
