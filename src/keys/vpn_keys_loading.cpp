// Loading the stored keys: the list read at once or on a worker thread,
// the migration of the stored form of earlier versions, and values that
// cannot be read, kept aside before anything can replace them.
#include "vpn_keys_provider.h"

#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/kept_copies.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/store_access.h"
#include "core/worker_task.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdexcept>
#include <string>
#include <utility>

namespace tovra {

namespace {

// The start-up read of a long list frees megabytes of passing data on the
// threads that read it; the allocator would keep that memory for reuse.
void giveBackFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

QCoro::Task<> VpnKeysProvider::_readVpnKeysFromStorage()
{
    QPointer<VpnKeysProvider> self(this);
    m_readingStorage = true;
    try {
        if (const std::optional<QByteArray> legacy = m_preferences.getUtf8(kLegacyStorageKey)) {
            co_await _migrateLegacyKeys(*legacy);
            if (!self)
                co_return;
        }
        if (m_reading == Reading::onWorker) {
            co_await _readStoredKeysOnWorker();
            if (!self)
                co_return;
        } else {
            _readStoredKeys();
        }
    } catch (const std::exception &e) {
        TDEBUG() << "VpnKeysProvider: loading failed: " << e.what();
        // The stored keys were not read (out of memory, say): a save would
        // replace them with what little was loaded. None is made this run.
        m_saveRefused = true;
        Log::log(QStringLiteral("The stored keys could not be loaded (%1); they are left in place and changes to the "
                                "keys are not saved during this run")
                     .arg(QString::fromLocal8Bit(e.what())));
    }
    for (VpnKeyPtr &key : std::exchange(m_addedWhileWaiting, {}))
        if (!_subscriptionIn(m_vpnKeys.cbegin(), m_vpnKeys.cend(), *key))
            m_vpnKeys.push_back(std::move(key));
    m_readingStorage = false;
    m_isLoaded = true;
    if (m_access == Access::readWrite) {
        // A store that cannot be written is told now, not at the first
        // change the user makes.
        const Status writable = m_preferences.isReadOnly() ? Status::failure(QStringLiteral("the preference file cannot be read"))
                                                           : checkReplaceable(Preferences::filePath());
        if (!writable)
            _saveEnded(writable);
    }
    emit changed();
    if (m_savePending)
        _startSave();
}

std::optional<VpnKeysProvider::LegacyList> VpnKeysProvider::readLegacyKeyList(const QByteArray &utf8)
{
    // The bounded reader of the stored form (nesting depth included).
    const std::optional<std::vector<std::optional<VpnKey>>> legacy = tovra::readLegacyKeyList(utf8);
    if (!legacy)
        return std::nullopt;
    LegacyList out;
    for (const std::optional<VpnKey> &old : *legacy) {
        if (old)
            out.keys.push_back(*old);
        else
            ++out.refused;
    }
    return out;
}

QCoro::Task<> VpnKeysProvider::_migrateLegacyKeys(QByteArray legacyText)
{
    QPointer<VpnKeysProvider> self(this);
    m_isLoading = true;
    emit changed();

    if (m_migratedAhead && m_migratedAhead->legacyText == legacyText) {
        // Migrated by a reader before this process held the store: the
        // same keys, without fetching them again.
        for (const VpnKeyPtr &key : m_migratedAhead->keys)
            m_vpnKeys.push_back(std::make_shared<VpnKeyNew>(*key));
        m_migratedAhead.reset();
        _endMigration(legacyText);
        co_return;
    }
    // The store's values are valid UTF-8: the text goes to the reader as it is.
    const std::optional<LegacyList> legacy = readLegacyKeyList(legacyText);
    if (legacy) {
        for (int i = 0; i < legacy->refused; ++i)
            TDEBUG() << "VpnKeysProvider: a legacy key could not be read, skipped";
        for (const VpnKey &old : legacy->keys) {
            VpnKeyPtr key = co_await VpnKeyNew::extractFrom(old.access, m_importSources, m_importRequestTimeout, m_requests);
            if (!self)
                co_return;
            if (!key && old.base64 && !m_requests.isClosing()) {
                key = co_await VpnKeyNew::extractFrom(*old.base64, m_importSources, m_importRequestTimeout, m_requests);
                if (!self)
                    co_return;
            }
            if (m_requests.isClosing()) {
                // The client is ending and took the network away: the
                // legacy keys stay stored whole for the next start.
                TDEBUG() << "VpnKeysProvider: migration interrupted by the end of the process";
                m_vpnKeys.clear();
                m_isLoading = false;
                co_return;
            }
            if (!key) {
                TDEBUG() << "VpnKeysProvider: a legacy key gave no usable server, skipped";
                continue;
            }
            key->title = old.title;
            m_vpnKeys.push_back(std::move(key));
        }
    } else {
        TDEBUG() << "VpnKeysProvider: the legacy keys are not a JSON array, none migrated";
        // Removed below: kept aside first.
        _keepAside(kLegacyStorageKey, legacyText);
    }
    _endMigration(legacyText);
}

void VpnKeysProvider::_endMigration(const QByteArray &legacyText)
{
    m_migrated = MigratedKeys{legacyText, m_vpnKeys};

    // A reader leaves the legacy list stored: the process that holds the
    // store migrates it for good.
    if (m_access == Access::readWrite && !m_saveRefused) {
        if (m_vpnKeys.empty()) {
            // Nothing migrated: the removal alone is the one change.
            const Status removed = m_preferences.remove(kLegacyStorageKey);
            if (!removed)
                TDEBUG() << "VpnKeysProvider: removing the legacy keys failed: " << removed.error();
        } else {
            // The legacy list leaves the store in the save that writes the
            // migrated keys, one replacement of the file: a kill at any
            // moment leaves either the legacy list or the migrated keys.
            // That save runs once the stored keys have been read, so it
            // writes both.
            m_removeLegacy = true;
            _startSave();
        }
    }
    m_isLoading = false;
}

void VpnKeysProvider::_readStoredKeys()
{
    // The list stays UTF-8 from the preference store to the reader.
    const std::optional<QByteArray> text = m_preferences.getUtf8(kStorageKey);
    if (!text)
        return;
    _takeStoredKeys(*text, readStoredKeys(*text), m_vpnKeys.size());
}

QCoro::Task<> VpnKeysProvider::_readStoredKeysOnWorker()
{
    const std::optional<QByteArray> text = m_preferences.getUtf8(kStorageKey);
    if (!text)
        co_return;
    // The stored keys go where a read at once would have put them: keys
    // added while the worker reads come after them.
    const std::size_t at = m_vpnKeys.size();
    struct Read {
        std::optional<StoredKeyList> keys;
        std::optional<std::string> failure;
    };
    QPointer<VpnKeysProvider> self(this);
    auto work = [text = *text] {
        Read read;
        try {
            read.keys = readStoredKeys(text);
        } catch (const std::exception &e) {
            read.failure = e.what();
        }
        giveBackFreedMemory();
        return read;
    };
    Read read = co_await runOnWorker(std::move(work));
    // The store may have gone meanwhile (the end of the run): the keys read
    // are dropped here.
    if (!self)
        co_return;
    if (read.failure)
        throw std::runtime_error(*read.failure);
    _takeStoredKeys(*text, std::move(read.keys), at);
}

void VpnKeysProvider::_takeStoredKeys(const QByteArray &text, std::optional<StoredKeyList> list, std::size_t at)
{
    if (!list) {
        TDEBUG() << "VpnKeysProvider: the stored keys are not a JSON array, none loaded";
        // The next save replaces the value: kept aside first.
        _keepAside(kStorageKey, text);
        return;
    }
    if (!list->unreadable.empty()) {
        TDEBUG() << "VpnKeysProvider: " << list->unreadable.size() << " stored keys cannot be read; kept in the list";
        m_unreadable = std::move(list->unreadable);
    }
    std::vector<VpnKeyPtr> &stored = list->keys;
    at = std::min(at, m_vpnKeys.size());
    const std::size_t count = stored.size();
    m_vpnKeys.insert(m_vpnKeys.begin() + std::ptrdiff_t(at), std::make_move_iterator(stored.begin()),
                     std::make_move_iterator(stored.end()));
    // A key added while the list was read on a worker could not be checked
    // against the stored subscriptions: one already stored is not kept twice.
    for (auto it = m_vpnKeys.begin() + std::ptrdiff_t(at + count); it != m_vpnKeys.end();) {
        if (_subscriptionIn(m_vpnKeys.cbegin() + std::ptrdiff_t(at), m_vpnKeys.cbegin() + std::ptrdiff_t(at + count), **it)) {
            TDEBUG() << "VpnKeysProvider: a subscription added while loading was already stored; kept once";
            it = m_vpnKeys.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

KeptCopies keptAside(const QString &storageKey)
{
    return KeptCopies(QFileInfo(Preferences::filePath()).absolutePath() + QLatin1Char('/') + storageKey +
                          QStringLiteral(".unreadable"),
                      QStringLiteral(".json"));
}

} // namespace

QString VpnKeysProvider::keptAsidePath(const QString &storageKey, const QDateTime &when)
{
    return keptAside(storageKey).pathAt(when);
}

void VpnKeysProvider::_keepAside(const QString &storageKey, const QByteArray &text)
{
    // A reader replaces nothing: the value stays where it is.
    if (m_access == Access::readOnly)
        return;
    // Beside the store, under a name of its own, once per distinct text.
    const Result<QString> kept = keptAside(storageKey).writeAside(text);
    if (kept) {
        Log::log(QStringLiteral("Stored value \"%1\" could not be read; it was kept in %2").arg(storageKey, kept.value()));
        return;
    }
    // Without a copy the value stays where it is: this run neither replaces
    // nor removes it.
    m_saveRefused = true;
    Log::log(QStringLiteral("Stored value \"%1\" could not be read nor kept aside (%2); it is left in place and "
                            "changes to the keys are not saved during this run")
                 .arg(storageKey, kept.error()));
}

} // namespace tovra
