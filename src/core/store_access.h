#pragma once

#include "result.h"

#include <QString>

namespace tovra {

// Why a file could not be replaced, in the system's own words where the
// system gave a reason: "No space left on device", "Operation not
// permitted" (an immutable file), "Read-only file system". `path` is the
// file that was to be replaced, `toolkitError` what the toolkit reported;
// when the system names no better reason, that text is given.
QString replaceFailureReason(const QString &path, const QString &toolkitError);

// Whether the file at `path` (which need not exist) can be replaced the way
// the store replaces it: a new file beside it, renamed over it. A failure
// carries the system's reason. Nothing of the file is changed; a temporary
// file is made and removed again in its folder.
Status checkReplaceable(const QString &path);

} // namespace tovra
