#include "vpn_keys_provider.h"

#include "core/preferences.h"

#include <algorithm>
#include <utility>

namespace tovra {

VpnKeysProvider::VpnKeysProvider(Preferences &preferences, QObject *parent)
    : VpnKeysProvider(preferences, VpnKeyNew::kRequestTimeout, parent)
{
}

VpnKeysProvider::VpnKeysProvider(Preferences &preferences, std::chrono::milliseconds importRequestTimeout, QObject *parent,
                                 Reading reading, Access access, Start start, NetworkRequests *requests, KeySources importSources)
    : QObject(parent), m_preferences(preferences), m_importRequestTimeout(importRequestTimeout), m_requests(requests),
      m_importSources(std::move(importSources)), m_reading(reading), m_access(access)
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
    m_preferences.waitForWrites();
}

VpnKeyPtr VpnKeysProvider::keyById(const QString &id) const
{
    for (const VpnKeyPtr &k : m_vpnKeys)
        if (k->id == id)
            return k;
    return nullptr;
}

bool VpnKeysProvider::_subscriptionIn(std::vector<VpnKeyPtr>::const_iterator first,
                                      std::vector<VpnKeyPtr>::const_iterator last, const VpnKeyNew &key)
{
    const std::optional<QString> &link = key.subscriptionLink;
    return link && !link->isEmpty() &&
           std::any_of(first, last, [&link](const VpnKeyPtr &k) { return k->subscriptionLink == link; });
}

bool VpnKeysProvider::addKey(VpnKeyPtr key)
{
    if (!key)
        return false;
    if (_subscriptionIn(m_vpnKeys.cbegin(), m_vpnKeys.cend(), *key))
        return false;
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

} // namespace tovra
