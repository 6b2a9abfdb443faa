#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

class QFileDevice;

namespace tovra {

// One member of the preference file: its key and, when its value is a
// string, that string as UTF-8; a value of another type has none, and its
// JSON text instead.
struct PreferenceEntry {
    QString key;
    std::optional<QByteArray> utf8;
    QByteArray json;
};

// Reads a whole file into a byte array with the spare room that
// parsePreferenceText() reads past the text, so that it needs no copy.
QByteArray readPreferenceFile(QFileDevice &file);

// The members of the preference file's text, in the file's order; an error
// when the text is not one JSON object. String values are kept as UTF-8
// with spare room after them, so that a stored JSON text among them (the
// key list) can be read again without a copy.
Result<std::vector<PreferenceEntry>> parsePreferenceText(const QByteArray &text);
// The same, unescaping long string values (the key list; at least
// `minLength` bytes as stored) in the text's own bytes when it has memory of
// its own: their entries then share it, and the text must not be read as
// JSON again.
inline constexpr std::size_t kInPlaceLength = 64 * 1024;
Result<std::vector<PreferenceEntry>> parsePreferenceTextInPlace(QByteArray &text, std::size_t minLength = kInPlaceLength);

// The text of a JSON string's content `escaped` (no quotes), with the spare
// room after it that parsePreferenceText() gives its values; none when it
// holds an escape the store never writes (\u beyond U+001F, say).
std::optional<QByteArray> unescapedText(std::string_view escaped);

// A stored UTF-8 text as a string, character for character: unlike
// QString::fromUtf8(), a byte-order mark at its start is kept (as U+FEFF),
// so that the string turns back into the same bytes.
QString preferenceString(QByteArrayView utf8);

} // namespace tovra
