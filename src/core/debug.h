#pragma once

#include <QLoggingCategory>

// The client's debug output (development console). Never carries a server
// link, a user id, a secret or a generated configuration.
Q_DECLARE_LOGGING_CATEGORY(lcTovra)

#define TDEBUG() qCDebug(lcTovra).noquote().nospace()
