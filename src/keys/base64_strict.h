#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QStringView>

namespace tovra {

// Decodes base64 in the standard or the URL-safe alphabet. Strict: any other
// character (white space and line breaks included) fails, and so does "="
// anywhere but in the final padding. The padding itself may be left out.
Result<QByteArray> decodeBase64Strict(QStringView text);

} // namespace tovra
