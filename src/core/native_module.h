#pragma once

#include "result.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tovra::native_module {

// Where a module of this build is looked for: beside the executable, then
// in `buildDir` (the build's run folder) when the executable lies in that
// build tree (tests and benchmarks live elsewhere than the run folder that
// holds the modules). Never the system's library search.
QStringList candidates(const QString &fileName, const QString &buildDir);

// Checks a module's entry point (the address of its exported `entry`
// function): an empty text accepts it, any other names what is wrong.
using Accept = std::function<QString(void *entry, const QString &where)>;

// Opens the first of `candidates` (full paths; a relative one is passed
// over) that exists, exports `entry` and is accepted; it stays loaded for
// the rest of the run. The error lists the reason of each failure, or says
// where nothing was found.
Result<void *> load(const QStringList &candidates, const char *entry, const Accept &accept);

} // namespace tovra::native_module
