#pragma once

#include "core/test_peer.h"

#include "backend/network_requests.h"
#include "core/enums.h"
#include "core/result.h"
#include "engine/connection_monitor.h"
#include "engine/net_adapters.h"
#include "keys/vpn_key.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace tovra {

class CoreProcess;
class Preferences;
struct CoreKind;
class XrayChannel;

// Where the connection stands.
enum class ConnectionProviderState { connect, connecting, disconnect, disconnecting, reconnecting };
QString connectionProviderStateName(ConnectionProviderState state);

// The connection controller: connects one key at a time and tells the
// screens how the connection stands. It draws local ports, has both
// configurations built and written, starts the Xray core (and sing-box in
// VPN mode) as child processes bound to the job object, sets or clears the
// system proxy, opens the gRPC channel to Xray's API and ends the connection
// when a child reports a fatal error or ends (each child is a CoreProcess).
// While connected its ConnectionMonitor reads each server's latency and the
// balancer's choice; it pins the balancer on request and keeps the key's
// servers sorted (sortLocations).
//
// One long-lived object for the run (kept by the registry of state objects); everything happens on the
// GUI thread and interleaves only at waits. Every change notifies through
// changed(); screens read the getters again.
class ConnectionProvider : public QObject {
    Q_OBJECT
    friend struct TestPeer;
    // The refresh reads and writes the connection's state and key.
    friend class ConnectionMonitor;

public:
    // Time limits and addresses; the defaults are the product's values and
    // only tests and benchmarks change them.
    struct Options {
        // The connection refresh: probe, balancer read, ping read.
        std::chrono::milliseconds refreshInterval{10000};
        // The waits before the state moves on: after the clean-up of a
        // reconnect, before `connect`, and before `disconnect`.
        std::chrono::milliseconds settleDelay{1000};
        // The connectivity probe's URL (settings "probeUrl"), the same URL
        // the core's observatory uses; none configured: connecting fails.
        QString probeUrl;
        // The whole connectivity probe.
        std::chrono::milliseconds probeTimeout{5000};
        // How stale adapters are counted (before a VPN connect, within the
        // value's count limit) and removed.
        NetAdapters adapters;
        // The run's registry of requests: follows the probe and the Clash
        // API's requests (null: none).
        NetworkRequestsRef requests;
    };

    static inline const QString kBalancerTag = QStringLiteral("auto-leastping");
    static inline const QString kXrayProgram = QStringLiteral("lib_win/xray.exe");
    static inline const QString kSingBoxProgram = QStringLiteral("lib_win/sing-box.exe");
    static constexpr int kUnknownAdaptersBeforeRemoval = 3;

    // The connect mode and sort type are read from and kept in
    // `preferences`, which outlives this object.
    explicit ConnectionProvider(Preferences &preferences, QObject *parent = nullptr);
    explicit ConnectionProvider(Preferences &preferences, Options options, QObject *parent = nullptr);
    // Ends the children still running (they would end with the client anyway).
    ~ConnectionProvider() override;

    ConnectionProviderState state() const { return m_state; }
    ConnectMode connectMode() const { return m_connectMode; }
    // The key connected or being connected: the very record the key store holds.
    const VpnKeyPtr &currentKey() const { return m_currentKey; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    bool isConnectionWorking() const { return m_isConnectionWorking; }
    VlessSortType sortType() const { return m_sortType; }

    // What tests and the command-line companion look at.
    std::optional<int> tunControllerPort() const { return m_tunControllerPort; }
    bool hasChannel() const { return m_channel != nullptr; }
    int apiPort() const { return m_apiPort; }
    int inboundPort() const { return m_inboundPort; }
    // Process ids of the running cores, 0 when none runs.
    qint64 xrayProcessId() const;
    qint64 singBoxProcessId() const;
    const Options &options() const { return m_options; }

    // Connects the key. Returns once the connect sequence has started (after
    // the clean-up of an earlier connection); the outcome comes through
    // changed(). Nothing is raised: a failure ends in `disconnect` with
    // errorText set.
    QCoro::Task<> connect(VpnKeyPtr key);
    // Disconnects. The native stop and the proxy clearing have run when this
    // returns; the state becomes `disconnect` a second later.
    void disconnect();
    // Stores the mode for the next connect; a running connection is not touched.
    void changeConnectMode(ConnectMode mode);
    // Forgets errorText without notifying.
    void clearError() { m_errorText.reset(); }
    // Stops the refresh timer; the owner then releases the object.
    void dispose();

    // Pins the balancer to `entry` (an entry of the connected key), or returns
    // to automatic choice for none. Does nothing while not connected.
    QCoro::Task<> changeLocation(VlessStaticPtr entry);
    void changeSortType(VlessSortType type);

    // Runs one tick of the refresh timer now.
    void refreshNow();
    // Reads the balancer's choice and pin from the core now (the refresh's
    // balancer read); completes when the key's runtime fields are updated.
    QCoro::Task<> readBalancer();

signals:
    void changed();

private:
    struct Run;
    class RunCleanUp;

    bool _connected() const;
    void _changeState(ConnectionProviderState state);
    void _initSortType();
    void _initConnectMode();
    QCoro::Task<> _connectWindows(VpnKeyPtr key, quint64 operation);
    QCoro::Task<> _disconnectWindows();
    void _sortLocationsByType();

    // Failure report of the connect sequence: state `disconnect`, errorText.
    void _fail(const QString &prefix, const QString &error);
    // True when a newer connect, a disconnect or a child's fatal error has
    // overtaken the sequence (its clean-up then ends what it started).
    bool _overtaken(quint64 operation);
    // A core of this controller: a fatal error of it, or an end of its own
    // while watched, ends the connection with that error.
    CoreProcess *_newCore(const CoreKind &kind);
    void _endRunningXray();
    void _shutDownChannel();

    Preferences &m_preferences;
    Options m_options;
    ConnectionProviderState m_state = ConnectionProviderState::disconnect;
    ConnectMode m_connectMode = ConnectMode::vpn;
    VpnKeyPtr m_currentKey;
    std::optional<QString> m_errorText;
    std::unique_ptr<XrayChannel> m_channel;
    std::optional<int> m_tunControllerPort;
    bool m_isConnectionWorking = false;
    VlessSortType m_sortType = VlessSortType::byPing;

    // Each connect and disconnect takes the next number; a sequence that sees
    // a newer number at a wait has been overtaken.
    quint64 m_operation = 0;
    std::shared_ptr<Run> m_run; // the newest connect sequence's cores and ports
    int m_apiPort = 0;
    int m_inboundPort = 0;
    ConnectionMonitor m_monitor; // the refresh; declared last, it goes first
};

} // namespace tovra
