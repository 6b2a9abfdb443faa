#include "main.h"

#include "app/exit_signals.h"
#include "app/my_app.h"
#include "app/quit.h"
#include "app/root_screen.h"
#include "state/state_objects.h"
#include "app/toolkit_guard.h"
#include "backend/allowed_domains.h"
#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/dll.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "core/single_instance.h"
#include "engine/net_adapters.h"
#include "keys/vpn_keys_provider.h"
#include "ui/pages/main_page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace tovra {

namespace {

// How long a start waits for a store held by another program before it
// opens its window and waits there.
constexpr int kStoreClaimWaitMs = 1500;

// Requests held at start-up go at the latest after this, painted or not.
constexpr std::chrono::milliseconds kFirstFrameLatest{2000};

// Runs `then(true)` once the watched widget has painted its first frame (on the
// next turn of the event loop, once the frame is out), or after `latest` if
// it is never painted (a window kept off the screen): `then(false)`.
class FirstFrameWatcher : public QObject {
public:
    FirstFrameWatcher(QWidget *watched, std::chrono::milliseconds latest, std::function<void(bool painted)> then, QObject *parent)
        : QObject(parent), m_then(std::move(then))
    {
        watched->installEventFilter(this);
        QTimer::singleShot(latest, this, [this] { fire(false); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_then) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { fire(true); });
        }
        return false;
    }

private:
    void fire(bool painted)
    {
        if (auto then = std::exchange(m_then, {}))
            then(painted);
    }

    std::function<void(bool)> m_then;
};

void printStartMilestone(const char *name)
{
    std::printf("%s\n", name);
    std::fflush(stdout);
}

// Runs `then` on the turn of the event loop after the key store has read the
// stored keys (and so after every screen listening to it took them).
void reportWhenLoaded(VpnKeysProvider &keys, std::function<void()> then)
{
    if (keys.isLoaded()) {
        QTimer::singleShot(0, &keys, std::move(then));
        return;
    }
    auto *waiting = new QObject(&keys);
    QObject::connect(&keys, &VpnKeysProvider::changed, waiting, [&keys, waiting, then = std::move(then)] {
        if (!keys.isLoaded())
            return;
        QObject::disconnect(&keys, nullptr, waiting, nullptr);
        waiting->deleteLater();
        QTimer::singleShot(0, &keys, then);
    });
}

} // namespace

bool enterInstallationDir(const QString &executableDir)
{
    if (QFileInfo(QDir::current().filePath(QStringLiteral("lib_win"))).isDir())
        return false;
    const QDir exeDir(executableDir);
    if (executableDir.isEmpty() || !QFileInfo(exeDir.filePath(QStringLiteral("lib_win"))).isDir())
        return false;
    if (!QDir::setCurrent(exeDir.absolutePath()))
        return false;
    TDEBUG() << "Working directory set to the installation directory";
    return true;
}

void deleteLeftoverInstaller()
{
    // Missing, locked or a folder: nothing to do, no trace.
    QFile::remove(QDir::current().filePath(QStringLiteral("update.exe")));
}

void truncateNativeLogs()
{
    if (const Status s = Dll::truncateDllLog(); !s)
        Log::log(QStringLiteral("Truncate dll log error: ") + s.error() + QStringLiteral("."));
    if (const Status s = Dll::truncateSingLog(); !s)
        Log::log(QStringLiteral("Truncate sing log error: ") + s.error() + QStringLiteral("."));
}

void startBackgroundChores(AllowedDomains &allowedDomains, const NetAdapters &adapters, NetworkRequests &requests)
{
    // The allowed-domain refresh now and every 60 seconds for the whole run.
    allowedDomains.start(AllowedDomains::kRefreshPeriod, AllowedDomains::kAttemptLimit, &requests);
    // Stale TUN adapters, removed in the background.
    adapters.startDeleteUnknowns();
}

int runApplication(int &argc, char **argv, bool isAndroidTV,
                   const std::function<void(QApplication &, MyApp &)> &platformSetUp)
{
    // A toolkit that finds no display, or loses it later, ends the process
    // in order instead of aborting or exiting under running threads.
    ToolkitGuard toolkitGuard;
    // The run's log file; it outlives everything that writes to it.
    LogFile logFile;
    Log::Installed logInstalled(logFile);
    // The preference file is read on a worker thread while the toolkit and
    // the window are set up: with many stored keys it is several megabytes.
    setApplicationIdentity();
    // Held here until the store is made (dropped, with its thread, on a way
    // out before that).
    PreferencePreload preload = Preferences::preload();
    // 1. The toolkit.
    QApplication app(argc, argv);
    toolkitGuard.toolkitStarted();
    setApplicationIdentity();
    // Closing the window hides it; only "Quit" ends the process.
    QApplication::setQuitOnLastWindowClosed(false);
    // 0. One client per preference store: a second start brings the running
    // client to the front and ends.
    SingleInstance instance;
    // A client that is just starting or ending settles within moments; a
    // command of tovravpn-cli may hold the store for longer: the window
    // then opens and waits for the store behind its loading layer.
    bool storeHeld = false;
    switch (instance.claim(kStoreClaimWaitMs)) {
    case SingleInstance::Claim::primary:
        break;
    case SingleInstance::Claim::activated:
        TDEBUG() << "Another client is running: brought to the front";
        return 0;
    case SingleInstance::Claim::busy:
        TDEBUG() << "The key store is held by another program: waiting for it";
        Log::log(QStringLiteral("The key store is held by another program; the client waits for it"));
        storeHeld = true;
        break;
    }
    // Only the client that holds the store undoes what its connections set.
    toolkitGuard.setOnDisplayLost([] { undoSystemChangesNow(); });
    enterInstallationDir(QCoreApplication::applicationDirPath());
    ExitSignals exitSignals;
    // The registry of the long-lived state objects, the preference store
    // (read at its first use), the installation's settings read once, and
    // the run's requests.
    StateObjects states(StateObjects::Factories(), nullptr, std::move(preload));
    states.setSettings(Settings::load());
    // While another program holds the store, nothing this client changes
    // meanwhile reaches the file.
    if (storeHeld)
        states.preferences().holdWrites();

    // 2, 3. Background chores, not awaited. Their requests wait for the
    // window's first frame (below): setting up TLS would delay it.
    states.networkRequests().hold();
    startBackgroundChores(states.allowedDomains(), NetAdapters(), states.networkRequests());
    // 4. The installer a previous run downloaded.
    deleteLeftoverInstaller();
    // 5, 6. Native logs.
    truncateNativeLogs();
    // 7. The log file.
    logFile.initFile();
    states.appConfig().init(isAndroidTV);
    // 8-10. Window and tray.
    // Owned here so that it goes, with every screen, before the state
    // objects at the end of the run.
    auto windowOwner = std::make_unique<MyApp>(states);
    MyApp &window = *windowOwner;
    window.setUpWindow();
    window.showAndFocus();
    window.setUpTray();
    // 11. The key store; its loading starts at once, or once the store is
    // this client's.
    states.createVpnKeys(storeHeld);
    bool endsAsSecond = false;
    if (storeHeld) {
        QObject::connect(&instance, &SingleInstance::claimed, &window, [&states, &endsAsSecond](SingleInstance::Claim claim) {
            if (claim == SingleInstance::Claim::activated) {
                // A client took the store meanwhile and came forward; the
                // system changes are that client's, not to be undone here.
                TDEBUG() << "Another client is running: brought to the front";
                endsAsSecond = true;
                QCoreApplication::exit(0);
                return;
            }
            TDEBUG() << "The key store is this client's now";
            if (const Status s = states.preferences().releaseWrites(); !s)
                TDEBUG() << "Settings changed while waiting could not be saved: " << s.error();
            states.vpnKeys().storeAvailable();
        });
        instance.claimWhenFree();
    }
    // A lost display ends the process at once: the keys' last change goes
    // to disk first. Only on the GUI thread, which owns the store (the
    // pointer is cleared there when the store goes at the end of the run).
    toolkitGuard.setOnDisplayLost([keys = QPointer<VpnKeysProvider>(&states.vpnKeys()), gui = QThread::currentThread()] {
        undoSystemChangesNow();
        if (QThread::currentThread() == gui && keys)
            keys->flush();
    });
    // 12. The root screen.
    window.run();
    // The first frame painted: the held requests go. For the start-up
    // benchmarks and tests, "first-frame" is printed on standard output then,
    // and "keys-shown" once the stored keys are read and the screens have
    // taken them.
    const bool reportStart = qEnvironmentVariableIsSet("TOVRA_REPORT_FIRST_FRAME");
    new FirstFrameWatcher(
        window.rootScreen()->mainPage(), kFirstFrameLatest,
        [reportStart, &states](bool painted) {
            if (painted && reportStart)
                printStartMilestone("first-frame");
            states.networkRequests().release();
        },
        &window);
    if (reportStart)
        reportWhenLoaded(states.vpnKeys(), [] { printStartMilestone("keys-shown"); });

    QObject::connect(&exitSignals, &ExitSignals::exitRequested, &window, [&window](int number) {
        TDEBUG() << "Exit requested by signal " << number;
        window.onExitRequested();
    });
    // Any other way out of the event loop still clears the system proxy.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window, &states, &endsAsSecond] {
        if (!window.isQuitting() && !endsAsSecond) {
            startDisconnectForQuit(states);
            stopNetworkForQuit(states);
        }
    });
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] {
        TDEBUG() << "Brought to the front by a second start";
        window.bringToFront();
    });
    // Asked until the instance goes, after the window.
    instance.setAcceptsActivation([window = QPointer<MyApp>(&window)] { return window && !window->isQuitting(); });
    if (platformSetUp)
        platformSetUp(app, window);
    const int code = app.exec();
    // Every way out: the screens go before the state objects they read, and
    // no request and no network client may outlive the loop.
    endRun(std::move(windowOwner), states);
    return code;
}

} // namespace tovra
