#pragma once

#include "core/test_peer.h"

#include "backend/app_version.h"
#include "backend/network_requests.h"
#include "backend/http_request.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace tovra {

// Whether an application store holds an update. On this platform there is
// no store: the answer is false at once.
class GooglePlayUpdateChecker {
public:
    QCoro::Task<bool> check();
};

class Preferences;

struct AppVersionProviderOptions {
    std::chrono::milliseconds period{900000};      // between checks
    std::chrono::milliseconds requestLimit{10000}; // the whole request
    NetworkRequestsRef requests;                   // the run's registry of requests (none: none followed)
    AdminApi admin;                                // where the version is checked
};

// How this client's version stands, as the admin back-end says: asked at
// creation and every 15 minutes. A failed check leaves no records, so every
// answer is false until a later check succeeds. Holds the user's choice to
// receive beta releases.
class AppVersionProvider : public QObject {
    Q_OBJECT
    friend struct TestPeer;

public:
    using Options = AppVersionProviderOptions;

    // The beta choice and the language are read from and kept in
    // `preferences`, which outlives this object.
    explicit AppVersionProvider(Preferences &preferences, QObject *parent = nullptr)
        : AppVersionProvider(preferences, Options(), parent)
    {
    }
    AppVersionProvider(Preferences &preferences, Options options, QObject *parent = nullptr);

    const std::optional<AppVersion> &currentRelease() const { return m_currentRelease; }
    const std::optional<AppVersion> &newRelease() const { return m_newRelease; }
    const std::optional<AppVersion> &oldRelease() const { return m_oldRelease; }
    bool isReceiveBeta() const { return m_isReceiveBeta; }
    bool isDisposed() const { return m_disposed; }
    const QTimer &timer() const { return m_timer; }

    // The running version must not be used and there is a release to go to.
    bool isForbiddenVersion() const;
    // A stable release, or (for a user who takes betas) a beta, is offered.
    bool hasOptionalUpdate() const;
    // A beta is running and a stable release to go back to exists.
    bool hasReverseToStable() const;

    // One check; notifies at its end whatever the outcome.
    QCoro::Task<> checkAppVersion();
    // Sets, stores ("isReceiveBetaVersion") and notifies when the value changes.
    void changeIsReseiveBetaVersion(bool value);
    // Reads the stored choice: exactly "true" is true. Does not notify.
    void initIsReseiveBetaVersion();
    // Stops the timer, releases the listeners; later changes notify nobody.
    void dispose();

signals:
    void changed();

private:
    void notify();
    void runChecks();
    QCoro::Task<> runStoreCheck();

    Preferences &m_preferences;
    std::optional<AppVersion> m_currentRelease;
    std::optional<AppVersion> m_newRelease;
    std::optional<AppVersion> m_oldRelease;
    GooglePlayUpdateChecker m_storeChecker;
    bool m_isReceiveBeta = false;
    QTimer m_timer;
    bool m_disposed = false;
    Options m_options;
};

} // namespace tovra
