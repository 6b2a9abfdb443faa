#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <span>

namespace tovra {

// One row of a language's texts as compiled in: both parts UTF-8.
struct LocaleRow {
    const char *key;
    const char *text;
};

// One language of the text catalogue: texts by key, in a fixed key order.
// Lookups go through a hash of the keys; the order is kept for walking.
class LocaleTable {
public:
    struct Entry {
        QString key;
        QString text;
    };

    LocaleTable() = default;
    // Keeps every row in order; a key that appears twice is found at its first row.
    explicit LocaleTable(std::span<const LocaleRow> rows);

    // The key's text; "" when the table has no such key.
    QString text(const QString &key) const;
    bool contains(const QString &key) const { return m_index.contains(key); }

    const QList<Entry> &entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }

private:
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
};

} // namespace tovra
