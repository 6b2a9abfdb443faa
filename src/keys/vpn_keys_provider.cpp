#include "vpn_keys_provider.h"

#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/kept_copies.h"
#include "core/log.h"
#include "core/preferences.h"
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

VpnKeysProvider::VpnKeysProvider(std::chrono::milliseconds importRequestTimeout, QObject *parent, Reading reading)
    : QObject(parent), m_importRequestTimeout(importRequestTimeout), m_reading(reading)
{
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
    m_readingStorage = false;
    m_isLoaded = true;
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

    if (!m_saveRefused) {
        const Status removed = Preferences::getInstance().remove(kLegacyStorageKey);
        if (!removed)
            TDEBUG() << "VpnKeysProvider: removing the legacy keys failed: " << removed.error();
    }
    if (!m_vpnKeys.empty())
        _startSave(); // runs once the stored keys have been read, so it writes both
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

void VpnKeysProvider::saveNow()
{
    if (m_savePending && !m_readingStorage) {
        m_savePending = false;
        _saveVpnKeysToStorage(); // after the one being written, if any
    }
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

} // namespace

Status VpnKeysProvider::_saveVpnKeysToStorage()
{
    if (refusedSave(m_saveRefused))
        return Status::failure(QStringLiteral("the stored keys could not be read; they are left as they are"));
    SavedText saved;
    saved.written = m_vpnKeys;
    saved.text = storedKeyListText(m_vpnKeys, m_unreadable, &saved.places, &saved.keptAt);
    const Status status = Preferences::getInstance().setUtf8(kStorageKey, saved.text);
    if (!status)
        TDEBUG() << "VpnKeysProvider: saving the keys failed: " << status.error();
    _takeSavedText(saved);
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
    if (refusedSave(m_saveRefused))
        co_return;
    QPointer<VpnKeysProvider> self(this);
    m_saveRunning = true;
    // The worker writes copies of the key records: a record changed in
    // place after this (a refreshed subscription's entries) does not change
    // under it. Entries are never changed in place, and are shared.
    auto saved = std::make_shared<SavedText>();
    saved->written.reserve(m_vpnKeys.size());
    for (const VpnKeyPtr &k : m_vpnKeys)
        saved->written.push_back(std::make_shared<VpnKeyNew>(*k));
    const QFuture<Status> done = Preferences::getInstance().setUtf8InBackground(kStorageKey, [kept = m_unreadable, saved] {
        saved->text = storedKeyListText(saved->written, kept, &saved->places, &saved->keptAt);
        return saved->text;
    });
    co_await done;
    const Status status = done.result();
    if (!status)
        TDEBUG() << "VpnKeysProvider: saving the keys failed: " << status.error();
    if (!self)
        co_return;
    _takeSavedText(*saved);
    m_saveRunning = false;
    if (m_savePending)
        _startSave();
}

} // namespace tovra
