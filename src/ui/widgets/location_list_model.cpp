#include "ui/widgets/location_list_model.h"

#include "keys/vless_location.h"
#include "ui/widgets/location_row.h"

#include <QHash>
#include <QStringList>

namespace tovra {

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
    else if (shown && LocationRow::measured(*shown))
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

} // namespace tovra
