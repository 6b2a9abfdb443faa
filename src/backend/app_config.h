#pragma once

#include "core/result.h"

#include <QString>

#include <optional>

namespace tovra {

// Settings of the whole application. The registry of the state objects holds
// the run's one instance.
class AppConfig {
public:
    // Sets isAndroidTV once; a second call fails like a second write of a
    // set-once field. The desktop client passes false.
    Status init(bool isAndroidTV);
    // Fails when read before init.
    Result<bool> isAndroidTV() const;

private:
    std::optional<bool> m_isAndroidTV;
};

} // namespace tovra
