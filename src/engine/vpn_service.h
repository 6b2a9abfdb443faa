#pragma once

#include "core/result.h"

#include <QString>

namespace tovra {

// Small stores of the connection's choices.
class VpnService {
public:
    // Keeps the tag of the server the user last chose in the location picker
    // ("" for the automatic choice) under "lastTag". Nothing reads it back.
    static Status saveLastTag(const QString &tag);
};

} // namespace tovra
