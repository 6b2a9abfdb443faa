#pragma once

#include "backend/network_requests.h"
#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tovra::utils {

// ---- Local ports -------------------------------------------------------

constexpr int kPortRangeStart = 13000;
constexpr int kPortRangeSize = 1001; // 13000 to 14000, both included
// Draws before giving up when the whole range seems busy (about 20 times the
// range: a free port is missed with a chance below one in a hundred million).
constexpr int kMaxPortDraws = 20000;

// 13000 plus a uniform draw from 0 to 1000, from a freshly seeded generator.
int drawPort();
// True when a listening TCP socket could be opened on 127.0.0.1 at the port
// (it is closed again at once).
bool isPortFree(int port);

// A port that was free on 127.0.0.1 a moment before and is none of `taken`
// (the ports already drawn for the same connection). Draws again after a busy
// or taken port, handing control back to the event loop between attempts.
// `draw` exists for tests.
QCoro::Task<Result<int>> getRandomPort(QList<int> taken = {}, std::function<int()> draw = drawPort);

// Whether something listens on 127.0.0.1 at the port: success once a TCP
// connection is made (it is closed again at once); the socket's error (a
// refusal, say) as soon as it comes; a failure when `limit` runs out first.
QCoro::Task<Status> probeListening(int port, std::chrono::milliseconds limit);

// ---- Clash API -----------------------------------------------------------

constexpr std::chrono::milliseconds kDeleteConnectionsLimit{5000};

// Asks sing-box's Clash API at 127.0.0.1:port to close every open
// connection. Does nothing without a port. Never fails: the outcome goes to
// the debug output. `limit` (the whole request) exists for tests; the
// request is followed by `requests` (may be null).
QCoro::Task<> deleteConnections(std::optional<int> port, std::chrono::milliseconds limit = kDeleteConnectionsLimit,
                                NetworkRequestsRef requests = {});

// ---- Firewall rules --------------------------------------------------------

// Shows an error text to the user (the main page's error dialog).
using ErrorSink = std::function<void(const QString &)>;
// Until a screen provides its dialog: writes the text to the debug output.
void debugErrorSink(const QString &text);

// A bound on each delete-and-check loop, for a native delete that keeps
// failing while the check keeps answering "true".
constexpr int kMaxRuleDeletes = 10;

// Deletes the firewall rules of sing-box and the Xray core and creates them
// again with the present installation path. Synchronous.
void handleFirewallRules(const ErrorSink &showError = debugErrorSink);
// The native check's answer ("true" while the rule exists); an answer
// holding "Error" is shown.
QString checkFirewallRule(const ErrorSink &showError = debugErrorSink);
QString checkXrayFirewallRule(const ErrorSink &showError = debugErrorSink);
// Adds the rule for "lib_win/sing-box.exe" (or "lib_win/xray.exe") under the
// working directory; an answer holding "Error" is shown.
void addFirewallRule(const ErrorSink &showError = debugErrorSink);
void addXrayFirewallRule(const ErrorSink &showError = debugErrorSink);

} // namespace tovra::utils
