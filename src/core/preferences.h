#pragma once

#include "enums.h"
#include "result.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

template <typename T> class QFuture;

namespace tovra {

struct PreferenceEntry;

// A read of the store's file started ahead of the store (Preferences::preload()),
// held by whoever starts the process until it makes the store, which takes
// it. Dropping a read that no store took waits for its thread.
class PreferencePreload {
public:
    PreferencePreload();
    PreferencePreload(PreferencePreload &&other) noexcept;
    PreferencePreload &operator=(PreferencePreload &&other) noexcept;
    ~PreferencePreload();

private:
    friend class Preferences;
    struct Read;
    std::unique_ptr<Read> m_read;
};

// The preference store: string values by key in "shared_preferences.json" in
// the per-user application-support folder. One object per process is the
// store (whoever starts the process makes it and hands it to what reads or
// writes preferences); it reads the file once, at its first use. A write is
// visible to the next read at once and is on disk when the call returns;
// the file is replaced atomically, so a crash never leaves half a store.
//
// A value of another type than text (a number, true, an object) reads as
// absent and is written back unchanged with the rest of the file. A file
// whose text is not a JSON object is damaged: it is moved aside and the
// store starts empty. A file that exists but cannot be read (no permission,
// locked by another program) is not damaged: it is left where it is, the
// store runs on its defaults in memory, and nothing is written to the file
// during the run. A key given twice in the file is read as its last value;
// when the values differ, a copy of the file is kept as a damaged one first,
// so that the rewrite loses nothing.
class Preferences {
public:
    // How many damaged files are kept beside the store; older ones go.
    static constexpr int kDamagedCopies = 5;

    // The store of the file at filePath(), read at its first use (see above
    // for damaged and unreadable files).
    Preferences();
    // The same, taking the file as `preload` read it, unless the file has
    // been replaced since.
    explicit Preferences(PreferencePreload preload);
    // A store read from `text` as if it were the file's content (empty when
    // the text is damaged, as after the repair); writes go to the file as
    // usual. For a damaged text, *error (when given) tells why.
    static std::unique_ptr<Preferences> fromText(const QByteArray &text, QString *error = nullptr);
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    // The file's place is the user's and the platform's, not one store
    // object's: the store lock and the single-instance claim are named
    // after it with no store at hand.
    // Moves the store file aside to "shared_preferences.json.damaged-" plus
    // a UTC time stamp (it is never deleted, so a user can still recover
    // keys from it by hand); one copy per distinct text, only the newest
    // kDamagedCopies are kept. A missing file is ignored. False when a file
    // is there and could not be moved aside.
    static bool deleteFile();
    static QString filePath();
    // The damaged files kept beside the store, oldest first.
    static QStringList damagedCopies();
    // True when the store file exists but could not be read this run: writes
    // stay in memory.
    bool isReadOnly() const;
    // Starts reading and parsing the store's file on a worker thread, so
    // that the store made with the returned read finds it read (start-up: a
    // store with a long key list takes tens of milliseconds). Nothing else
    // happens there: the store still handles a missing, unreadable or
    // damaged file. A read whose file path is no longer the store's is
    // dropped. Called before the application object exists, the calling
    // thread stays the toolkit's main thread.
    static PreferencePreload preload();
    // For a process that has just taken the store lock: the file may have
    // been replaced by the lock's previous holder, so the next use reads it
    // again (after a write still under way).
    void reload();
    // While another process holds the store (a command of tovravpn-cli),
    // changes stay in memory and the file is not written...
    void holdWrites();
    // ...until the lock is this process's: the file is read again and the
    // values this process changed meanwhile are written over it.
    Status releaseWrites();

    std::optional<QString> getString(const QString &key) const;
    Status setString(const QString &key, const QString &value);
    // The same values as UTF-8 bytes, for long values whose users work in
    // UTF-8 (the stored key list): no conversion to and from UTF-16 on the
    // way. A value written one way reads either way. setUtf8() refuses bytes
    // that are not valid UTF-8 and leaves the store unchanged. With
    // `removing`, that key goes in the same replacement of the file: every
    // moment leaves on disk either the store before or the store with both
    // changes.
    std::optional<QByteArray> getUtf8(const QString &key) const;
    Status setUtf8(const QString &key, const QByteArray &utf8, const QString &removing = QString());
    // The same with the work done on a worker thread: `produce` makes the
    // UTF-8 value there and the file is written there, so the calling thread
    // does not wait for a multi-megabyte value or the disk. Only one such
    // write runs at a time; the store takes the value as its own once the
    // write has ended. Until then, reading that key and every other change
    // wait for the write first, so the file is always replaced in the order
    // of the changes. The future gives the write's status, as setUtf8()
    // would have returned it. With `removing`, that key goes in the same
    // replacement of the file: every moment leaves on disk either the store
    // before or the store with both changes.
    QFuture<Status> setUtf8InBackground(const QString &key, std::function<QByteArray()> produce,
                                        const QString &removing = QString());
    // Waits for a write started by setUtf8InBackground(), if any (before
    // the process ends).
    void waitForWrites();
    Status remove(const QString &key);
    bool contains(const QString &key) const;

    ~Preferences();

    // Typed settings.
    std::optional<QString> readLocale() const;
    Status writeLocale(const QString &name);
    ConnectMode readConnectMode() const;
    Status writeConnectMode(ConnectMode mode);
    VlessSortType readVlessSortType() const;
    Status writeVlessSortType(VlessSortType type);
    bool readIsReceiveBetaVersion() const;
    Status writeIsReceiveBetaVersion(bool value);
    // Empty list when absent; an error when the stored text is not a JSON array of strings.
    Result<QStringList> readSnis() const;
    Status writeSnis(const QStringList &snis);
    Status writeLastTag(const QString &tag);

private:
    enum class LoadResult { loaded, damaged, unreadable };
    // Reads the file the first time the store is used (and after reload()).
    void open() const;
    LoadResult load(QString *error, bool mayUsePreload = false) const;
    LoadResult loadText(const QByteArray &text, QString *error);
    Status flush();
    void dropForWrite(const QString &key);
    // Takes the value of a finished background write into the store; with
    // `wait`, waits for an unfinished one first.
    void settle(bool wait) const;
    void settleFor(const QString &key) const;
    // Notes a key changed while the store is held elsewhere.
    void noteHeld(const QString &key);

    // Writes the store's file from these values (any thread): the one path
    // by which the file is replaced; the system's error when it fails.
    static Status writeFile(const QHash<QString, QByteArray> &values, const QHash<QString, QByteArray> &foreign);

    struct BackgroundWrite;
    mutable std::unique_ptr<BackgroundWrite> m_background;
    // The read started ahead, until the first use takes it.
    mutable PreferencePreload m_preload;
    // The file has been read (the values below are the store's).
    mutable bool m_opened = false;
    // The string values, as UTF-8.
    mutable QHash<QString, QByteArray> m_values;
    // Values of another type than text, as compact JSON, kept for the file
    // only; a write or removal of the key drops them.
    mutable QHash<QString, QByteArray> m_foreign;
    mutable bool m_readOnly = false;
    // Set while another process holds the store: changes stay in memory,
    // and the keys changed meanwhile are noted.
    bool m_writesHeld = false;
    QSet<QString> m_heldKeys;
};

} // namespace tovra
