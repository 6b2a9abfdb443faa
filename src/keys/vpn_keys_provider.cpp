#include "vpn_keys_provider.h"

#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/kept_copies.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/store_access.h"
#include "core/worker_task.h"
#include "keys/stored_keys_writer.h"

#include <QCoro/QCoroFuture>

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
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

VpnKeysProvider::VpnKeysProvider(QObject *parent) : VpnKeysProvider(VpnKeyNew::kRequestTimeout, parent) {}

VpnKeysProvider::VpnKeysProvider(std::chrono::milliseconds importRequestTimeout, QObject *parent, Reading reading,
                                 Access access, Start start)
    : QObject(parent), m_importRequestTimeout(importRequestTimeout), m_reading(reading), m_access(access)
{
    if (start == Start::whenStoreAvailable) {
        // Saves wait for the stored keys, which wait for the store.
        m_waitingForStore = true;
        m_readingStorage = true;
        return;
    }
    _readVpnKeysFromStorage();
}

void VpnKeysProvider::takeMigratedAhead(MigratedKeys migrated)
{
    m_migratedAhead = std::move(migrated);
}

void VpnKeysProvider::storeAvailable()
{
    if (!m_waitingForStore)
        return;
    m_waitingForStore = false;
    // Keys added while waiting go after the stored ones, as they would
    // have with the store at hand (see _readVpnKeysFromStorage()).
    m_addedWhileWaiting = std::move(m_vpnKeys);
    m_vpnKeys.clear();
    _readVpnKeysFromStorage();
}

VpnKeysProvider::~VpnKeysProvider()
{
    // Nothing is lost when the process ends right after a change.
    flush();
}

void VpnKeysProvider::flush()
{
    if (m_isLoaded)
        saveNow();
    Preferences::waitForWrites();
}

VpnKeyPtr VpnKeysProvider::keyById(const QString &id) const
{
    for (const VpnKeyPtr &k : m_vpnKeys)
        if (k->id == id)
            return k;
    return nullptr;
}

bool VpnKeysProvider::addKey(VpnKeyPtr key)
{
    if (!key)
        return false;
    if (key->subscriptionLink && !key->subscriptionLink->isEmpty()) {
        for (const VpnKeyPtr &k : m_vpnKeys)
            if (k->subscriptionLink == key->subscriptionLink)
                return false;
    }
    m_vpnKeys.push_back(std::move(key));
    emit changed();
    _startSave();
    return true;
}

void VpnKeysProvider::changeKey(VpnKeyPtr key)
{
    if (!key)
        return;
    for (VpnKeyPtr &k : m_vpnKeys) {
        if (k->id == key->id) {
            k = std::move(key);
            emit changed();
            _startSave();
            return;
        }
    }
}

void VpnKeysProvider::deleteKey(const VpnKeyPtr &key)
{
    if (!key)
        return;
    const QString id = key->id; // `key` may be the very record being removed
    for (auto it = m_vpnKeys.begin(); it != m_vpnKeys.end(); ++it) {
        if ((*it)->id == id) {
            m_vpnKeys.erase(it);
            emit changed();
            _startSave();
            return;
        }
    }
}

QCoro::Task<> VpnKeysProvider::_readVpnKeysFromStorage()
{
    QPointer<VpnKeysProvider> self(this);
    m_readingStorage = true;
    try {
        Preferences &store = Preferences::getInstance();
        if (const std::optional<QByteArray> legacy = store.getUtf8(kLegacyStorageKey)) {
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
    for (VpnKeyPtr &key : std::exchange(m_addedWhileWaiting, {})) {
        const std::optional<QString> &link = key->subscriptionLink;
        const bool stored = link && !link->isEmpty() &&
                            std::any_of(m_vpnKeys.begin(), m_vpnKeys.end(),
                                        [&link](const VpnKeyPtr &k) { return k->subscriptionLink == link; });
        if (!stored)
            m_vpnKeys.push_back(std::move(key));
    }
    m_readingStorage = false;
    m_isLoaded = true;
    if (m_access == Access::readWrite) {
        // A store that cannot be written is told now, not at the first
        // change the user makes.
        const Status writable = Preferences::getInstance().isReadOnly()
                                    ? Status::failure(QStringLiteral("the preference file cannot be read"))
                                    : checkReplaceable(Preferences::filePath());
        if (!writable)
            _saveEnded(writable);
    }
    emit changed();
    if (m_savePending)
        _startSave();
}

std::optional<VpnKeysProvider::LegacyList> VpnKeysProvider::readLegacyKeyList(const QString &text)
{
    // The bounded reader of the stored form (nesting depth included).
    const std::optional<std::vector<std::optional<VpnKey>>> legacy = tovra::readLegacyKeyList(text.toUtf8());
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
    const std::optional<LegacyList> legacy = readLegacyKeyList(QString::fromUtf8(legacyText));
    if (legacy) {
        for (int i = 0; i < legacy->refused; ++i)
            TDEBUG() << "VpnKeysProvider: a legacy key could not be read, skipped";
        for (const VpnKey &old : legacy->keys) {
            VpnKeyPtr key = co_await VpnKeyNew::extractFrom(old.access, m_importRequestTimeout);
            if (!self)
                co_return;
            if (!key && old.base64 && !NetworkRequests::isClosing()) {
                key = co_await VpnKeyNew::extractFrom(*old.base64, m_importRequestTimeout);
                if (!self)
                    co_return;
            }
            if (NetworkRequests::isClosing()) {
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
            const Status removed = Preferences::getInstance().remove(kLegacyStorageKey);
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
    const std::optional<QByteArray> text = Preferences::getInstance().getUtf8(kStorageKey);
    if (!text)
        return;
    _takeStoredKeys(*text, readStoredKeys(*text), m_vpnKeys.size());
}

QCoro::Task<> VpnKeysProvider::_readStoredKeysOnWorker()
{
    const std::optional<QByteArray> text = Preferences::getInstance().getUtf8(kStorageKey);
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
        const std::optional<QString> &link = (*it)->subscriptionLink;
        const bool stored = link && !link->isEmpty() &&
                            std::any_of(m_vpnKeys.begin() + std::ptrdiff_t(at), m_vpnKeys.begin() + std::ptrdiff_t(at + count),
                                        [&link](const VpnKeyPtr &k) { return k->subscriptionLink == link; });
        if (stored) {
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

void VpnKeysProvider::_startSave()
{
    if (m_access == Access::readOnly)
        return;
    m_savePending = true;
    if (m_readingStorage || m_saveQueued)
        return;
    m_saveQueued = true;
    QMetaObject::invokeMethod(this, &VpnKeysProvider::_runStartedSave, Qt::QueuedConnection);
}

void VpnKeysProvider::_runStartedSave()
{
    m_saveQueued = false;
    // A save being written takes up the rest when it ends.
    if (m_savePending && !m_readingStorage && !m_saveRunning) {
        m_savePending = false;
        _saveInBackground();
    }
}

Status VpnKeysProvider::saveNow()
{
    if (m_savePending && !m_readingStorage) {
        m_savePending = false;
        return _saveVpnKeysToStorage(); // after the one being written, if any
    }
    return okStatus();
}

QString VpnKeysProvider::_removedWithSave() const
{
    return m_removeLegacy ? kLegacyStorageKey : QString();
}

void VpnKeysProvider::_saveEnded(const Status &saved)
{
    if (saved) {
        m_removeLegacy = false;
        return;
    }
    // The reason is the system's (no key text in it).
    TDEBUG() << "VpnKeysProvider: saving the keys failed: " << saved.error();
    if (m_saveFailure.isEmpty())
        m_saveFailure = saved.error();
    emit saveFailed(saved.error());
}

namespace {

// True when saves are refused this run (the stored keys could neither be
// read nor kept aside), with the debug line that says so.
bool refusedSave(bool refused)
{
    if (refused)
        TDEBUG() << "VpnKeysProvider: not saved, the stored keys are left as they are during this run";
    return refused;
}

Status refusal()
{
    return Status::failure(QStringLiteral("the stored keys could not be read, so they are left as they are"));
}

} // namespace

Status VpnKeysProvider::_saveVpnKeysToStorage()
{
    if (refusedSave(m_saveRefused)) {
        _saveEnded(refusal());
        return refusal();
    }
    SavedText saved;
    saved.written = m_vpnKeys;
    saved.text = storedKeyListText(m_vpnKeys, m_unreadable, &saved.places, &saved.keptAt);
    // A migrated list goes in the same replacement of the file as the
    // removal of the legacy one.
    const Status status = Preferences::getInstance().setUtf8(kStorageKey, saved.text, _removedWithSave());
    _takeSavedText(saved);
    _saveEnded(status);
    return status;
}

void VpnKeysProvider::_takeSavedText(const SavedText &saved)
{
    // Once the store holds the saved text (also when the file could not be
    // written: the value is kept in memory), the stored texts point into it:
    // the store holds one copy of the list, whose parts the keys share.
    const std::optional<QByteArray> held = Preferences::getInstance().getUtf8(kStorageKey);
    if (!held || saved.text.isEmpty() || held->constData() != saved.text.constData())
        return;
    QHash<const StoredKey *, std::size_t> written;
    for (std::size_t i = 0; i < saved.written.size(); ++i)
        if (saved.written[i]->stored)
            written.insert(saved.written[i]->stored.get(), i);
    for (const VpnKeyPtr &k : m_vpnKeys) {
        const auto it = written.constFind(k->stored.get());
        if (it == written.constEnd())
            continue;
        const StoredPlace &place = saved.places[*it];
        if (place.at >= 0 && (place.entriesAt >= 0 || !k->stored->entries->text.size)) {
            k->moveStoredText(*saved.written[*it], saved.text, place.at, place.size, place.entriesAt);
        } else {
            // Written anew with its entries: its own record from now on.
            k->vlessStatics = k->vlessStatics.list();
            k->stored.reset();
        }
    }
    if (saved.keptAt.size() == m_unreadable.size())
        for (std::size_t i = 0; i < m_unreadable.size(); ++i)
            m_unreadable[i] = m_unreadable[i].movedTo(saved.text, saved.keptAt[i]);
}

QCoro::Task<> VpnKeysProvider::_saveInBackground()
{
    if (refusedSave(m_saveRefused)) {
        _saveEnded(refusal());
        co_return;
    }
    QPointer<VpnKeysProvider> self(this);
    m_saveRunning = true;
    // The worker writes copies of the key records: a record changed in
    // place after this (a refreshed subscription's entries) does not change
    // under it. Entries are never changed in place, and are shared.
    auto saved = std::make_shared<SavedText>();
    saved->written.reserve(m_vpnKeys.size());
    for (const VpnKeyPtr &k : m_vpnKeys)
        saved->written.push_back(std::make_shared<VpnKeyNew>(*k));
    const QFuture<Status> done = Preferences::getInstance().setUtf8InBackground(
        kStorageKey,
        [kept = m_unreadable, saved] {
            saved->text = storedKeyListText(saved->written, kept, &saved->places, &saved->keptAt);
            return saved->text;
        },
        _removedWithSave());
    co_await done;
    const Status status = done.result();
    if (!self)
        co_return;
    _takeSavedText(*saved);
    _saveEnded(status);
    m_saveRunning = false;
    if (m_savePending)
        _startSave();
}

} // namespace tovra
