#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

#include <optional>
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

// Reads a whole file into a byte array with the spare room past the text
// that parsePreferenceText() reads, so that it needs no copy of the text.
QByteArray readPreferenceFile(QFileDevice &file);

// The members of the preference file's text, in the file's order (a key
// given twice is there twice); an error when the text is not one JSON object.
// With `release`, the text is let go (emptied) once it is no longer needed,
// unless a key is given twice (the caller may then keep the file's text).
Result<std::vector<PreferenceEntry>> parsePreferenceText(QByteArray &text, bool release = false);

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF): exactly what a conversion from UTF-16 can give.
bool isValidUtf8(QByteArrayView bytes);

// A stored UTF-8 text as a string, character for character: unlike
// QString::fromUtf8(), a byte-order mark at its start is kept (as U+FEFF),
// so that the string turns back into the same bytes.
QString preferenceString(QByteArrayView utf8);

} // namespace tovra
