#pragma once

#include "keys/vpn_key.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace tovra {

class JsonWriter;

// The stored form of records, through the client's one JSON writer: the same
// compact text as dumping their toJson() objects.
void writeStoredForm(JsonWriter &out, const VlessStaticNew &entry);
// A key with its entries; entries not read yet are read one at a time and
// written as they come, without being kept.
void writeStoredForm(JsonWriter &out, const VpnKeyNew &key);
void appendStoredForm(std::string &out, const VlessStaticNew &entry);
void appendStoredForm(std::string &out, const VpnKeyNew &key);

// The stored list's text, as kept under "vpn-keys-new": a key unchanged
// since it was read is its stored text, byte for byte; the others are
// written anew; the `kept` elements (stored ones that are no readable key)
// follow them. `keyAt` and `keptAt` receive where each key's stored text
// and each kept element now stand in the text (-1 for a key written anew).
QByteArray storedKeyListText(const std::vector<VpnKeyPtr> &keys, const std::vector<StoredText> &kept = {},
                             std::vector<qsizetype> *keyAt = nullptr, std::vector<qsizetype> *keptAt = nullptr);
std::string storedKeyList(const std::vector<VpnKeyPtr> &keys);
inline QByteArray storedKeyListUtf8(const std::vector<VpnKeyPtr> &keys)
{
    return storedKeyListText(keys);
}

} // namespace tovra
