#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace tovra::xray_api {
struct Module;
}

namespace tovra::xray_api_loader {

// The module's file name on this system (e.g. "tovra_xray_api.so").
QString fileName();

// The module of the running client, loaded on first use and kept for the
// rest of the run (gRPC's threads run its code). Looked for beside the
// executable, and in a build tree also in its run folder; never by the
// system's library search.
Result<const xray_api::Module *> module();

// Loads the module from the first of `candidates` (full paths; a relative
// one is passed over) that exists. Each failure is named in the error text.
// A module found is kept loaded.
Result<const xray_api::Module *> loadFrom(const QStringList &candidates);

} // namespace tovra::xray_api_loader
