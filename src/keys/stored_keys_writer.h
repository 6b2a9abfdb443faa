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

// Where a key read from the stored list stands in a list text written since:
// its object, and its entries when they are their stored text (`at` is -1
// for a key written anew whole).
struct StoredPlace {
    qsizetype at = -1;
    qsizetype size = 0;
    qsizetype entriesAt = -1;
};

// The stored list's text, as kept under "vpn-keys-new": a key unchanged
// since it was read is its stored text, byte for byte; a changed key whose
// entries were not read is written anew around its stored entries; the
// others are written anew whole; the `kept` elements (stored ones that are
// no readable key) follow them. `places` and `keptAt` receive where each
// key and each kept element now stand in the text.
QByteArray storedKeyListText(const std::vector<VpnKeyPtr> &keys, const std::vector<StoredText> &kept = {},
                             std::vector<StoredPlace> *places = nullptr, std::vector<qsizetype> *keptAt = nullptr);
std::string storedKeyList(const std::vector<VpnKeyPtr> &keys);
inline QByteArray storedKeyListUtf8(const std::vector<VpnKeyPtr> &keys)
{
    return storedKeyListText(keys);
}

} // namespace tovra
