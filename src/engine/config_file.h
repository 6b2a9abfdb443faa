#pragma once

#include "core/result.h"

#include <QString>

namespace tovra {

// Where the connection writes the cores' configurations (relative to the
// installation directory, the working directory).
inline const QString kXrayConfigPath = QStringLiteral("lib_win/xrayconfig.json");
inline const QString kSingBoxConfigPath = QStringLiteral("lib_win/singconfig.json");

// Writes a configuration as UTF-8, replacing any old file. The file holds user
// ids: it is readable and writable by its owner only, from its first byte on,
// and it is replaced whole (a temporary file renamed over it). The error text
// names the file, never its content.
Status writeConfigFile(const QString &path, const QString &text);

} // namespace tovra
