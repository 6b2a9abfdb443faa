#pragma once

#include "result.h"

#include <QString>

#include <optional>

namespace tovra {

// Bindings of the native host library "lib_win/tovravpn.dll" (relative to the
// working directory). The library is opened on the first call of any export
// and each export is looked up on its own first call; a missing library or
// export is an error result at that call, and the next call tries again.
// Calls are synchronous.
class Dll {
public:
    // With a port the system proxy points at 127.0.0.1:port and the answer is
    // "success" (anything else is an error text); without one it is removed.
    static Result<QString> setSystemProxy(std::optional<int> port);
    static Status stopSingBox();
    static Status cleanProxy();
    static Status deleteAutorun();
    static Status truncateDllLog();
    static Status truncateSingLog();
    static Result<QString> addXrayFirewallRule(const QString &path);
    static Result<QString> addFirewallRule(const QString &path);
    static Result<QString> checkXrayFirewallRule();
    static Result<QString> checkFirewallRule();
    static Result<QString> deleteXrayFirewallRule();
    static Result<QString> deleteFirewallRule();
    // Joins the job object that ends the process with the client. The answer
    // is released through FreeString (withClean).
    static Result<QString> assignToJobObject(qint64 pid);

    static QString libraryPath(); // absolute path of the library file
    static void unloadForTesting();
};

} // namespace tovra
