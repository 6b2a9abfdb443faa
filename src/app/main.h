#pragma once

#include <QString>

#include <functional>

class QApplication;

namespace tovra {

class AllowedDomains;
class MyApp;
class NetAdapters;
class NetworkRequests;

// Start-up of the client, shared by the platform entries.

// The installation directory (lib_win/, assets/, settings.json) must be the
// working directory. When the working directory has no lib_win/ but the
// executable's folder has one, changes to the executable's folder. Returns
// whether the working directory was changed.
bool enterInstallationDir(const QString &executableDir);

// Deletes "update.exe" (the downloaded installer of an earlier run) in the
// working directory; a missing or locked file is ignored.
void deleteLeftoverInstaller();

// Shortens the native library's log and sing-box's log; each failure writes
// one log line and start-up goes on.
void truncateNativeLogs();

// Starts the background chores that nothing waits for: the refresh of
// `allowedDomains` with its 60-second timer, its requests followed by
// `requests`, and the removal of stale TUN adapters through `adapters`.
void startBackgroundChores(AllowedDomains &allowedDomains, const NetAdapters &adapters, NetworkRequests &requests);

// Runs the client: application object, start-up sequence, event loop.
// `isAndroidTV` goes into the registry's AppConfig before the window is
// made. `platformSetUp` runs once the window exists, before
// the event loop starts. Returns the process's exit code.
int runApplication(int &argc, char **argv, bool isAndroidTV,
                   const std::function<void(QApplication &, MyApp &)> &platformSetUp = {});

} // namespace tovra
