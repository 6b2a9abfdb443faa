// Saving the key list: a save started by a change runs on a later turn of
// the event loop and is written on a worker thread, one at a time; a save
// at once before the end of the run.
#include "vpn_keys_provider.h"

#include "core/debug.h"
#include "core/preferences.h"
#include "keys/stored_keys_writer.h"

#include <QCoro/QCoroFuture>

#include <QHash>
#include <QPointer>

#include <memory>

namespace tovra {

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
    const Status status = m_preferences.setUtf8(kStorageKey, saved.text, _removedWithSave());
    _takeSavedText(saved);
    _saveEnded(status);
    return status;
}

void VpnKeysProvider::_takeSavedText(const SavedText &saved)
{
    // Once the store holds the saved text (also when the file could not be
    // written: the value is kept in memory), the stored texts point into it:
    // the store holds one copy of the list, whose parts the keys share.
    const std::optional<QByteArray> held = m_preferences.getUtf8(kStorageKey);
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
    const QFuture<Status> done = m_preferences.setUtf8InBackground(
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
