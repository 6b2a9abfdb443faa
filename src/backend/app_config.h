#pragma once

#include "core/result.h"

#include <QString>

namespace tovra {

// Settings of the whole application; static members only.
class AppConfig {
public:
    // Sets isAndroidTV once; a second call fails like a second write of a
    // set-once field. The desktop client passes false.
    static Status init(bool isAndroidTV);
    // Fails when read before init.
    static Result<bool> isAndroidTV();
    // The admin back-end's base URL, ending in "/api".
    static QString adminApiBaseUrl();

    static void resetForTesting();
};

} // namespace tovra
