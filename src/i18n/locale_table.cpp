#include "i18n/locale_table.h"

namespace tovra {

LocaleTable::LocaleTable(std::span<const LocaleRow> rows)
{
    m_entries.reserve(qsizetype(rows.size()));
    m_index.reserve(qsizetype(rows.size()));
    for (const LocaleRow &row : rows) {
        Entry entry{QString::fromUtf8(row.key), QString::fromUtf8(row.text)};
        if (!m_index.contains(entry.key))
            m_index.insert(entry.key, m_entries.size());
        m_entries.append(std::move(entry));
    }
}

QString LocaleTable::text(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.cend() ? QString() : m_entries.at(*it).text;
}

} // namespace tovra
