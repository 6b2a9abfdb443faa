#pragma once

#include "result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tovra {

// Copies of stored texts that could not be read, kept beside the store so
// that a user (or a later version) can still recover them. Each copy is
// named `prefix` + "-" + a UTC time stamp (yyyyMMdd-HHmmss-zzz) + `suffix`;
// a copy always sorts after every copy made before it, even when two are
// made within one millisecond or the clock steps back. A text is kept once:
// a copy of the same bytes made earlier gives way to the new one. Only the
// newest kCount copies of a name stay.
class KeptCopies {
public:
    static constexpr int kCount = 5;

    KeptCopies(QString prefix, QString suffix = QString()) : m_prefix(std::move(prefix)), m_suffix(std::move(suffix)) {}

    // The path a copy made at `when` is first given.
    QString pathAt(const QDateTime &when) const;
    // The copies, oldest first (an aside copy without time stamp, of an
    // older version, counts as the oldest).
    QStringList list() const;
    // Moves the file at `path` aside; the copy's path, or the system's error.
    Result<QString> moveAside(const QString &path) const;
    // Writes `text` aside (owner-only); the copy's path, or the system's error.
    Result<QString> writeAside(const QByteArray &text) const;

private:
    QString nextPath() const;
    // Removes other copies holding the same bytes as `kept`, then the oldest
    // beyond kCount.
    void prune(const QString &kept) const;

    QString m_prefix;
    QString m_suffix;
};

} // namespace tovra
