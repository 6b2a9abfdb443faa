#include "connection_provider.h"

#include "core/debug.h"
#include "core/dll.h"
#include "core/preferences.h"
#include "core/process_start.h"
#include "engine/config_file.h"
#include "engine/core_process.h"
#include "engine/get_config.h"
#include "engine/location_order.h"
#include "engine/net_adapters.h"
#include "engine/utils.h"
#include "engine/vpn_service.h"
#include "engine/xray_channel.h"

#include <QCoreApplication>

#include <QCoro/QCoroTimer>

namespace tovra {

namespace {

const QString kXrayErrorPrefix = QStringLiteral("Xray error: ");
const QString kSingBoxErrorPrefix = QStringLiteral("Sing box error: ");

const CoreKind &xrayCore()
{
    static const CoreKind kind{ConnectionProvider::kXrayProgram, kXrayConfigPath, QStringLiteral("xray"),
                               QStringLiteral("Xray"), kXrayErrorPrefix};
    return kind;
}

const CoreKind &singBoxCore()
{
    static const CoreKind kind{ConnectionProvider::kSingBoxProgram, kSingBoxConfigPath, QStringLiteral("sing-box"),
                               QStringLiteral("Sing-box"), kSingBoxErrorPrefix};
    return kind;
}

} // namespace

// One connect sequence: the cores it started and the ports it drew.
struct ConnectionProvider::Run {
    QPointer<CoreProcess> singBox;
    QPointer<CoreProcess> xray;
};

QString connectionProviderStateName(ConnectionProviderState state)
{
    switch (state) {
    case ConnectionProviderState::connect:
        return QStringLiteral("connect");
    case ConnectionProviderState::connecting:
        return QStringLiteral("connecting");
    case ConnectionProviderState::disconnect:
        return QStringLiteral("disconnect");
    case ConnectionProviderState::disconnecting:
        return QStringLiteral("disconnecting");
    case ConnectionProviderState::reconnecting:
        return QStringLiteral("reconnecting");
    }
    return QString();
}

ConnectionProvider::ConnectionProvider(Preferences &preferences, QObject *parent)
    : ConnectionProvider(preferences, Options{}, parent)
{
}

ConnectionProvider::ConnectionProvider(Preferences &preferences, Options options, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_options(std::move(options)), m_monitor(*this)
{
    // The preference store reads synchronously: both loads finish here.
    _initSortType();
    _initConnectMode();
    m_monitor.start();
}

ConnectionProvider::~ConnectionProvider()
{
    m_monitor.stop();
    ++m_operation; // sequences still waiting end quietly
    _shutDownChannel();
    for (CoreProcess *core : findChildren<CoreProcess *>(Qt::FindDirectChildrenOnly))
        core->endNow();
}

qint64 ConnectionProvider::xrayProcessId() const
{
    return m_run && m_run->xray ? m_run->xray->runningId() : 0;
}

qint64 ConnectionProvider::singBoxProcessId() const
{
    return m_run && m_run->singBox ? m_run->singBox->runningId() : 0;
}

bool ConnectionProvider::_connected() const
{
    return m_channel && m_state == ConnectionProviderState::connect && m_currentKey;
}

void ConnectionProvider::_changeState(ConnectionProviderState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit changed();
}

void ConnectionProvider::_initSortType()
{
    m_sortType = m_preferences.readVlessSortType();
    emit changed();
}

void ConnectionProvider::_initConnectMode()
{
    m_connectMode = m_preferences.readConnectMode();
    emit changed();
}

void ConnectionProvider::refreshNow()
{
    m_monitor.refreshNow();
}

QCoro::Task<> ConnectionProvider::readBalancer()
{
    return m_monitor.getCurrentVlessStatic();
}

void ConnectionProvider::dispose()
{
    m_monitor.stop();
}

void ConnectionProvider::changeConnectMode(ConnectMode mode)
{
    if (mode == m_connectMode)
        return;
    if (const Status s = m_preferences.writeConnectMode(mode); !s)
        TDEBUG() << "Connecting-mode not stored: " << s.error();
    m_connectMode = mode;
    emit changed();
}

// ---- Connect ---------------------------------------------------------------

QCoro::Task<> ConnectionProvider::connect(VpnKeyPtr key)
{
    if (!key)
        co_return;
    QPointer<ConnectionProvider> self(this);
    const quint64 operation = ++m_operation;

    TDEBUG() << "=== Connecting to \"" << quoteOutside(key->title) << "\" (" << key->vlessStatics.size() << " statics) ===";
    for (const VlessStaticPtr &entry : key->vlessStatics)
        TDEBUG() << "title: " << quoteOutside(entry->title) << ", sni: " << quoteOutside(entry->sni);

    if (!m_currentKey) {
        _changeState(ConnectionProviderState::connecting);
    } else {
        // A connection, or what a failed one left, exists: clear it away first.
        _changeState(ConnectionProviderState::reconnecting);
        if (const Status s = Dll::stopSingBox(); !s)
            TDEBUG() << "StopSingBox failed: " << s.error();
        if (const auto r = Dll::setSystemProxy(std::nullopt); !r)
            TDEBUG() << "Clearing the system proxy failed: " << r.error();
        m_options.adapters.startDeleteUnknowns();
        // Every connect starts a new core on new ports: the old one goes now.
        _endRunningXray();
        co_await QCoro::sleepFor(m_options.settleDelay);
        if (!self || operation != m_operation)
            co_return; // a newer operation owns the state now
    }

    m_currentKey = key;
    _shutDownChannel();
    m_tunControllerPort.reset();
    m_isConnectionWorking = false;
    _connectWindows(key, operation);
}

bool ConnectionProvider::_overtaken(quint64 operation)
{
    if (operation == m_operation)
        return false;
    TDEBUG() << "Connect sequence overtaken; ending what it started";
    return true;
}

void ConnectionProvider::_fail(const QString &prefix, const QString &error)
{
    TDEBUG() << prefix << error;
    m_state = ConnectionProviderState::disconnect;
    m_errorText = prefix + error;
    emit changed();
}

// Ends what a connect sequence started when the sequence stops before the
// connection stands. At any early exit (a failure, a newer operation, the
// controller gone) the cores of its run are killed; a failure also clears
// the system proxy and the control channel once the sequence has come that
// far, and is then reported.
class ConnectionProvider::RunCleanUp {
public:
    RunCleanUp(ConnectionProvider *provider, std::shared_ptr<Run> run) : m_provider(provider), m_run(std::move(run)) {}
    RunCleanUp(const RunCleanUp &) = delete;
    RunCleanUp &operator=(const RunCleanUp &) = delete;
    ~RunCleanUp()
    {
        if (m_armed)
            endCores();
    }

    // From here on a failure clears the system proxy and the channel too.
    void reachedProxy() { m_clearsProxy = true; }
    // The connection stands: nothing is ended.
    void dismiss() { m_armed = false; }

    // Ends what the sequence started, then reports: state `disconnect`,
    // errorText prefix + error.
    void fail(const QString &prefix, const QString &error)
    {
        m_armed = false;
        if (!m_provider)
            return;
        if (m_clearsProxy) {
            m_provider->_shutDownChannel();
            if (const auto r = Dll::setSystemProxy(std::nullopt); !r)
                TDEBUG() << "Clearing the system proxy failed: " << r.error();
        }
        endCores();
        m_provider->_fail(prefix, error);
    }

private:
    void endCores()
    {
        // A controller that is gone has ended its children itself.
        if (!m_provider)
            return;
        if (m_run->singBox)
            m_run->singBox->kill();
        if (m_run->xray)
            m_run->xray->kill();
    }

    QPointer<ConnectionProvider> m_provider;
    std::shared_ptr<Run> m_run;
    bool m_armed = true;
    bool m_clearsProxy = false;
};

QCoro::Task<> ConnectionProvider::_connectWindows(VpnKeyPtr key, quint64 operation)
{
    QPointer<ConnectionProvider> self(this);
    auto run = std::make_shared<Run>();
    m_run = run;
    RunCleanUp cleanUp(this, run);
    const bool vpnMode = m_connectMode == ConnectMode::vpn;
    const bool proxyMode = !vpnMode;

    // 1. Local ports, kept distinct: the API port, the inbound port and, in
    //    VPN mode, sing-box's controller port.
    // (Lists built apart from the co_await: g++ 12 mishandles a braced list inside one.)
    QList<int> taken;
    const Result<int> apiPort = co_await utils::getRandomPort(taken);
    if (!self || _overtaken(operation))
        co_return;
    if (!apiPort)
        co_return cleanUp.fail(QStringLiteral("Find free ports failed: "), apiPort.error());
    taken.append(apiPort.value());
    const Result<int> inboundPort = co_await utils::getRandomPort(taken);
    if (!self || _overtaken(operation))
        co_return;
    if (!inboundPort)
        co_return cleanUp.fail(QStringLiteral("Find free ports failed: "), inboundPort.error());
    if (vpnMode) {
        taken.append(inboundPort.value());
        const Result<int> controllerPort = co_await utils::getRandomPort(taken);
        if (!self || _overtaken(operation))
            co_return;
        if (!controllerPort)
            co_return cleanUp.fail(QStringLiteral("Find free ports failed: "), controllerPort.error());
        m_tunControllerPort = controllerPort.value();
    }
    m_apiPort = apiPort.value();
    m_inboundPort = inboundPort.value();

    if (vpnMode) {
        // 2. sing-box's TUN configuration.
        if (!m_tunControllerPort)
            co_return cleanUp.fail(QStringLiteral("Sing-box tun config generation failed: "),
                                   QStringLiteral("Sing-box controller port not found."));
        const Result<QString> tun = GetConfig::singBoxTun(m_inboundPort, *m_tunControllerPort);
        if (!tun)
            co_return cleanUp.fail(QStringLiteral("Sing-box tun config generation failed: "), tun.error());
        // 3. Written for sing-box.
        if (const Status s = writeConfigFile(kSingBoxConfigPath, tun.value()); !s)
            co_return cleanUp.fail(QStringLiteral("Write sing-box configuration failed: "), s.error());
    }

    // 4, 5. The Xray core's configuration, written.
    const Result<QString> xrayConfig = GetConfig::xrayVless(*key, m_inboundPort, m_apiPort, proxyMode, m_options.probeUrl);
    if (!xrayConfig)
        co_return cleanUp.fail(QStringLiteral("Xray configuration generation failed: "), xrayConfig.error());
    if (const Status s = writeConfigFile(kXrayConfigPath, xrayConfig.value()); !s)
        co_return cleanUp.fail(QStringLiteral("Write xray configuration failed: "), s.error());

    // 6. Stale TUN adapters: removed unless there are already three or more.
    const int unknownAdapters = co_await m_options.adapters.getQuantityUnknowns();
    if (!self || _overtaken(operation))
        co_return;
    if (unknownAdapters < kUnknownAdaptersBeforeRemoval) {
        co_await m_options.adapters.deleteUnknowns();
        if (!self || _overtaken(operation))
            co_return;
    }

    // 7-12. sing-box (VPN mode), then the Xray core: each started, bound to
    //       the job object and its standard error watched.
    QList<std::pair<const CoreKind *, QPointer<CoreProcess> Run::*>> cores;
    if (vpnMode)
        cores.append({&singBoxCore(), &Run::singBox});
    cores.append({&xrayCore(), &Run::xray});
    for (const auto &entry : cores) {
        const CoreKind *kind = entry.first;
        QPointer<CoreProcess> Run::*slot = entry.second;
        CoreProcess *core = _newCore(*kind);
        (*run).*slot = core;
        core->start();
        const bool started = co_await ProcessStart(core->process());
        if (!self || _overtaken(operation))
            co_return;
        if (!started)
            co_return cleanUp.fail(QStringLiteral("Start %1 failed: ").arg(kind->name),
                                   (*run).*slot ? ((*run).*slot)->errorString() : QStringLiteral("the process went away"));
        if (const auto failure = core->bindAndWatch())
            co_return cleanUp.fail(failure->first, failure->second);
    }

    // 13. Proxy mode: the system proxy points at the inbound.
    cleanUp.reachedProxy();
    if (proxyMode) {
        // Anything but exactly "success" is an error text.
        const Result<QString> answer = Dll::setSystemProxy(m_inboundPort);
        if (!answer || answer.value() != QLatin1String("success"))
            co_return cleanUp.fail(QStringLiteral("System proxy setting failed: "), !answer ? answer.error() : answer.value());
    }

    // 14. The control channel to the API.
    Result<std::unique_ptr<XrayChannel>> channel = XrayChannel::create(QStringLiteral("127.0.0.1"), m_apiPort);
    if (!channel)
        co_return cleanUp.fail(QStringLiteral("XRay channel create failed: "), channel.error());
    m_channel = std::move(channel.value());

    // 15. Give the cores a moment, then connected, once both listen where
    //     they should: a core that never opens its ports carries nothing.
    co_await QCoro::sleepFor(m_options.settleDelay);
    if (!self || _overtaken(operation))
        co_return;
    // Each core must listen where its configuration says by now: Xray on its
    // inbound and API ports, sing-box on its controller port.
    QList<ExpectedPort> expected = {{run->xray, m_inboundPort, "inbound"}, {run->xray, m_apiPort, "API"}};
    if (run->singBox && m_tunControllerPort)
        expected.append({run->singBox, *m_tunControllerPort, "controller"});
    const auto silent = co_await silentPorts(std::move(expected));
    if (!self || _overtaken(operation))
        co_return;
    if (silent)
        co_return cleanUp.fail(silent->first, silent->second);
    cleanUp.dismiss();
    _changeState(ConnectionProviderState::connect);
    m_monitor.refreshNow();
    _sortLocationsByType();
    utils::deleteConnections(m_tunControllerPort, utils::kDeleteConnectionsLimit, m_options.requests);
}

// ---- Children ---------------------------------------------------------------

CoreProcess *ConnectionProvider::_newCore(const CoreKind &kind)
{
    auto *core = new CoreProcess(kind, this);
    QObject::connect(core, &CoreProcess::failed, this, [this](const QString &errorText) {
        m_errorText = errorText;
        disconnect();
    });
    return core;
}

void ConnectionProvider::_endRunningXray()
{
    if (!m_run)
        return;
    if (m_run->xray)
        m_run->xray->kill();
    // sing-box is stopped by the native library; stop listening to it.
    if (m_run->singBox)
        m_run->singBox->release();
}

void ConnectionProvider::_shutDownChannel()
{
    if (!m_channel)
        return;
    m_channel->shutdown();
    m_channel.reset();
}

// ---- Disconnect ---------------------------------------------------------------

void ConnectionProvider::disconnect()
{
    ++m_operation;
    _changeState(ConnectionProviderState::disconnecting);
    if (m_currentKey) {
        m_currentKey->currentVlessStatic.reset();
        m_currentKey->autoVlessStatic.reset();
    }
    m_currentKey.reset();
    _shutDownChannel();
    m_tunControllerPort.reset();
    // Every connect starts a new core: the running one is not left behind.
    _endRunningXray();
    _disconnectWindows();
}

QCoro::Task<> ConnectionProvider::_disconnectWindows()
{
    QPointer<ConnectionProvider> self(this);
    const quint64 operation = m_operation;

    QString error;
    if (const Status s = Dll::stopSingBox(); !s) {
        error = s.error();
    } else if (const Result<QString> r = Dll::setSystemProxy(std::nullopt); !r) {
        error = r.error();
    } else {
        m_options.adapters.startDeleteUnknowns();
    }
    if (!error.isNull()) {
        m_errorText = QStringLiteral("Stopping VPN error: ") + error;
        emit changed();
    }

    co_await QCoro::sleepFor(m_options.settleDelay);
    if (!self || operation != m_operation)
        co_return; // a newer operation owns the state now
    _changeState(ConnectionProviderState::disconnect);
}

QCoro::Task<> ConnectionProvider::changeLocation(VlessStaticPtr entry)
{
    if (!_connected())
        co_return;
    QPointer<ConnectionProvider> self(this);
    const QString tag = entry ? entry->tag : QString();

    // The pin is sent first; its answer is awaited only before the balancer is
    // read again, so that the read sees the new pin. A failure is not reported.
    QCoro::Task<Result<XrayChannel::OverrideReply>> override = m_channel->overrideBalancerTarget(kBalancerTag, tag);
    if (const Status s = VpnService::saveLastTag(m_preferences, tag); !s)
        TDEBUG() << "ERROR changeLocation: " << s.error();
    utils::deleteConnections(m_tunControllerPort, utils::kDeleteConnectionsLimit, m_options.requests);

    const Result<XrayChannel::OverrideReply> answer = co_await override;
    if (!self)
        co_return;
    if (!answer)
        TDEBUG() << "changeLocation: the override was not confirmed: " << answer.error();
    m_monitor.getCurrentVlessStatic();
}

void ConnectionProvider::changeSortType(VlessSortType type)
{
    if (type == m_sortType)
        return;
    m_sortType = type;
    if (const Status s = m_preferences.writeVlessSortType(type); !s)
        TDEBUG() << "Vless-sorting-type not stored: " << s.error();
    _sortLocationsByType();
}

void ConnectionProvider::_sortLocationsByType()
{
    if (!_connected())
        return;
    sortLocations(m_currentKey->vlessStatics, m_sortType);
    emit changed();
}

} // namespace tovra
