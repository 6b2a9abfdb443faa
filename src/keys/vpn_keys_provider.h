#pragma once

#include "core/result.h"
#include "core/test_peer.h"

#include "keys/stored_keys_writer.h"
#include "keys/vpn_key.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <vector>

namespace tovra {

class Preferences;

// The user's keys for the whole run: loaded from the preference store at
// construction (migrating the stored form of earlier versions on the way;
// the client reads the stored list on a worker thread, so its window does
// not wait for a long list),
// saved whole after every change. Each change updates the list, emits
// changed(), then starts a save, which runs on a later turn of the event
// loop: the list is written and stored on a worker thread, one save at a
// time, in order (changes made meanwhile are saved next, together).
class VpnKeysProvider : public QObject {
    Q_OBJECT
    friend struct TestPeer;

public:
    static inline const QString kStorageKey = QStringLiteral("vpn-keys-new");
    static inline const QString kLegacyStorageKey = QStringLiteral("Vpn-keys");

    // How the stored list is read: at once, in the constructor, or on a
    // worker thread; until that read has ended, isLoaded() is false, the
    // list holds only keys added meanwhile (the stored keys then go before
    // them) and no save is written.
    enum class Reading { atOnce, onWorker };
    // Whether this process may write the store. A reader (a command of
    // tovravpn-cli that only shows keys) never writes: a legacy list is
    // migrated in memory only and stays stored for the process that holds
    // the store.
    enum class Access { readWrite, readOnly };
    // Whether loading starts in the constructor, or once the store is this
    // process's (storeAvailable(); another process holds it until then).
    enum class Start { now, whenStoreAvailable };

    // The keys of `preferences`, which outlives this object.
    explicit VpnKeysProvider(Preferences &preferences, QObject *parent = nullptr);
    // `importRequestTimeout` bounds each subscription request of the migration (tests).
    // `requests`: the run's registry of requests, which follows the
    // migration's requests and ends it at the end of the run (null: none).
    // `importSources`: where the migration fetches the service's subscriptions.
    explicit VpnKeysProvider(Preferences &preferences, std::chrono::milliseconds importRequestTimeout, QObject *parent = nullptr,
                             Reading reading = Reading::atOnce, Access access = Access::readWrite, Start start = Start::now,
                             NetworkRequests *requests = nullptr, KeySources importSources = KeySources());
    // Writes a save that has not run yet, unless loading is still under way,
    // and waits for one being written.
    ~VpnKeysProvider() override;

    const std::vector<VpnKeyPtr> &vpnKeys() const { return m_vpnKeys; }
    // True while legacy keys are being migrated.
    bool isLoading() const { return m_isLoading; }
    // True until the store is this process's, when loading waits for it.
    bool isWaitingForStore() const { return m_waitingForStore; }
    // The store is this process's now: loading starts.
    void storeAvailable();

    // The keys a migration of legacy keys gave, and the legacy text they
    // came from.
    struct MigratedKeys {
        QByteArray legacyText;
        std::vector<VpnKeyPtr> keys;
    };
    // What this store's migration gave, once loading has ended (none
    // without legacy keys).
    const std::optional<MigratedKeys> &migrated() const { return m_migrated; }
    // Before storeAvailable(): a migration of the same legacy text takes
    // these keys (copies) instead of fetching them again. A command that
    // writes migrates as a reader first, before it locks the store, so that
    // the lock is not held through the fetches.
    void takeMigratedAhead(MigratedKeys migrated);
    // True once loading (and any migration) has finished.
    bool isLoaded() const { return m_isLoaded; }
    VpnKeyPtr keyById(const QString &id) const;

    // Appends the key; false and no change when a stored key has the same
    // non-empty subscription link.
    bool addKey(VpnKeyPtr key);
    // Replaces the first stored key with the same id, in place; nothing when none has it.
    void changeKey(VpnKeyPtr key);
    // Removes the first stored key with the same id; nothing when none has it.
    void deleteKey(const VpnKeyPtr &key);

    // True while a change waits to be saved or a save is being written.
    bool isSaving() const { return m_savePending || m_saveRunning; }
    // Runs a started save at once instead of on the event loop, after a save
    // still being written (before exit). Its result (success when there was
    // nothing to save).
    Status saveNow();
    // Why the first save of this run that failed did (the system's reason),
    // empty while none has; also set at load when the store cannot be
    // written at all (a read-only folder or file). The keys stay in memory
    // and the next save that succeeds writes them.
    const QString &saveFailure() const { return m_saveFailure; }
    // Every change on disk before the process ends: saveNow(), then waits
    // for the file to be written (also when the process must end at once).
    void flush();

    // Where a stored value that cannot be read ("vpn-keys-new", or the
    // legacy "Vpn-keys") is kept before anything can replace it: a file
    // beside the preference store named after the key and the time,
    // "<key>.unreadable-<yyyyMMdd-HHmmss-zzz>.json" (UTC), holding the text as
    // it was; one copy per distinct text, the newest five are kept.
    static QString keptAsidePath(const QString &storageKey, const QDateTime &when);

    // Reads the legacy stored keys ("Vpn-keys", as UTF-8): the records
    // VpnKey::fromJson accepts, in order, and how many elements it refused;
    // none when the text is not a JSON array.
    struct LegacyList {
        std::vector<VpnKey> keys;
        int refused = 0;
    };
    static std::optional<LegacyList> readLegacyKeyList(const QByteArray &utf8);

signals:
    void changed();
    // A save failed (every failure; saveFailure() keeps the first).
    void saveFailed(const QString &reason);

private:
    // Whether a key in [first, last) has the subscription of `key`; a key
    // without one (or with an empty link) has no twin.
    static bool _subscriptionIn(std::vector<VpnKeyPtr>::const_iterator first,
                                std::vector<VpnKeyPtr>::const_iterator last, const VpnKeyNew &key);
    QCoro::Task<> _readVpnKeysFromStorage();
    QCoro::Task<> _migrateLegacyKeys(QByteArray legacyText);
    void _endMigration(const QByteArray &legacyText);
    void _readStoredKeys();
    QCoro::Task<> _readStoredKeysOnWorker();
    // Puts the keys read from `text` at `at` in the list (kept aside when unreadable).
    void _takeStoredKeys(const QByteArray &text, std::optional<StoredKeyList> list, std::size_t at);
    void _keepAside(const QString &storageKey, const QByteArray &text);
    void _startSave();
    void _runStartedSave();
    // Writes the list to the preference store now; the store's status (the
    // system's error when the file could not be written).
    Status _saveVpnKeysToStorage();
    void _saveEnded(const Status &saved);
    // The key removed in the same replacement as the next save: the legacy
    // list, once migrated.
    QString _removedWithSave() const;
    QCoro::Task<> _saveInBackground();
    // A list text that a save wrote, with where each key's stored text and
    // each kept element stand in it.
    struct SavedText {
        QByteArray text;
        std::vector<VpnKeyPtr> written; // the keys as they were written
        std::vector<StoredPlace> places;
        std::vector<qsizetype> keptAt;
    };
    void _takeSavedText(const SavedText &saved);

    Preferences &m_preferences;
    std::vector<VpnKeyPtr> m_vpnKeys;
    bool m_isLoading = false;
    bool m_isLoaded = false;
    // Saves wait until loading has read the stored keys: a save made earlier
    // would replace them before they are read.
    bool m_readingStorage = false;
    bool m_savePending = false;
    // An unreadable stored value could not be kept aside: nothing replaces it.
    bool m_saveRefused = false;
    bool m_saveQueued = false;
    // A save is being written on a worker thread.
    bool m_saveRunning = false;
    // Stored elements that are no readable key, written back with the list.
    std::vector<StoredText> m_unreadable;
    std::chrono::milliseconds m_importRequestTimeout;
    NetworkRequestsRef m_requests;
    KeySources m_importSources;
    Reading m_reading = Reading::atOnce;
    Access m_access = Access::readWrite;
    bool m_waitingForStore = false;
    std::vector<VpnKeyPtr> m_addedWhileWaiting;
    std::optional<MigratedKeys> m_migratedAhead;
    std::optional<MigratedKeys> m_migrated;
    // The legacy list was migrated: it leaves the store with the save that
    // writes the migrated keys, in the same replacement of the file.
    bool m_removeLegacy = false;
    QString m_saveFailure;
};

} // namespace tovra
