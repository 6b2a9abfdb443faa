#pragma once

#include "kept_copies.h"
#include "preference_text.h"
#include "result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <future>
#include <optional>
#include <vector>

namespace tovra {

// The preference store's file on disk: reading it (also ahead, on a worker
// thread, while the client starts), replacing it whole, and the damaged
// copies kept beside it. Any thread.

// What a read of the store's file found.
struct PreferenceFileRead {
    QString path;
    // The file's stamp just before it was read (empty when it was missing).
    QByteArray stamp;
    bool exists = false;
    // Empty when the file was read whole.
    QString failure;
    QByteArray text;
    std::optional<Result<std::vector<PreferenceEntry>>> entries;
};

// Reads the file at `path`; with `parse`, parses its text too.
PreferenceFileRead readPreferenceStore(const QString &path, bool parse);

// Starts reading and parsing the file at `path` on a worker thread; an
// invalid future when no thread could be started.
std::future<PreferenceFileRead> startPreferencePreload(const QString &path);
// Takes a read started ahead (waiting for it): none when it failed, or when
// it was of another path or of a version of the file replaced since.
std::optional<PreferenceFileRead> takePreferencePreload(std::future<PreferenceFileRead> &pending, const QString &path);

// Replaces the file at `path` with these values (string values as UTF-8,
// others as compact JSON), owner-only; the system's error when it fails.
Status writePreferenceStore(const QString &path, const QHash<QString, QByteArray> &values,
                            const QHash<QString, QByteArray> &foreign);

// The damaged files kept beside the store at `storePath`.
KeptCopies damagedPreferenceCopies(const QString &storePath);

} // namespace tovra
