#include "debug.h"

Q_LOGGING_CATEGORY(lcTovra, "tovra", QtDebugMsg)
