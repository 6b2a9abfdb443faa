#pragma once

#include "core/result.h"

#include <QString>

namespace tovra {

class Preferences;

// Small stores of the connection's choices.
class VpnService {
public:
    // Keeps the tag of the server the user last chose in the location picker
    // ("" for the automatic choice) under "lastTag" in `preferences`.
    // Nothing reads it back.
    static Status saveLastTag(Preferences &preferences, const QString &tag);
};

} // namespace tovra
