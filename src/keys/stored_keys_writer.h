#pragma once

#include "keys/vpn_key.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace tovra {

// Writes the stored form of keys straight into text, without building a JSON
// tree first: the same compact text as dumping their toJson() objects, at a
// fraction of the cost for long key lists.
void appendStoredForm(std::string &out, const VlessStaticNew &entry);
void appendStoredForm(std::string &out, const VpnKeyNew &key);
// The JSON array of every key, as kept under "vpn-keys-new".
std::string storedKeyList(const std::vector<VpnKeyPtr> &keys);
// The same text in a byte array, as the preference store takes it.
QByteArray storedKeyListUtf8(const std::vector<VpnKeyPtr> &keys);
// The same text written over `text`, in the memory it already holds when
// that is enough and not shared (a long list is then written into pages in
// use rather than fresh ones).
void writeStoredKeyList(QByteArray &text, const std::vector<VpnKeyPtr> &keys);
// The same text escaped as the content of a JSON string (no quotes around
// it), as the preference file holds it: what Preferences::setEscaped() takes.
// One pass instead of writing the text and escaping it again.
void writeStoredKeyListEscaped(QByteArray &text, const std::vector<VpnKeyPtr> &keys);

} // namespace tovra
