#include "connection_provider.h"

#include "backend/http_request.h"
#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/dll.h"
#include "core/preferences.h"
#include "core/process_start.h"
#include "core/settings.h"
#include "engine/config_file.h"
#include "engine/get_config.h"
#include "engine/net_adapters.h"
#include "engine/utils.h"
#include "engine/vpn_service.h"
#include "engine/xray_channel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <algorithm>

namespace tovra {

namespace {

constexpr int kPingFailed = VlessStaticNew::kPingFailed;

const QString kXrayErrorPrefix = QStringLiteral("Xray error: ");
// How long after the one-second wait a core may still take to open its ports.
constexpr int kPortGraceMs = 3000;
const QString kSingBoxErrorPrefix = QStringLiteral("Sing box error: ");
// What a core writes on its standard error when it cannot go on.
const QLatin1String kFatal("FATAL");
// The unfinished last line of a core's standard error, kept for the next
// chunk (a property of the core's process); the end of a long one is enough.
constexpr const char *kStderrTail = "stderrTail";
constexpr qsizetype kMaxStderrTail = 4096;

// The native job answers a text holding "Error" on failure.
QString jobError(const Result<QString> &answer)
{
    if (!answer)
        return answer.error();
    if (answer.value().contains(QLatin1String("Error")))
        return answer.value();
    return {};
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// One connect sequence: the cores it started and the ports it drew.
struct ConnectionProvider::Run {
    QPointer<QProcess> singBox;
    QPointer<QProcess> xray;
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

ConnectionProvider::ConnectionProvider(QObject *parent) : ConnectionProvider(Options{}, parent) {}

ConnectionProvider::ConnectionProvider(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    // The preference store reads synchronously: both loads finish here.
    _initSortType();
    _initConnectMode();
    m_refreshTimer.setInterval(m_options.refreshInterval);
    QObject::connect(&m_refreshTimer, &QTimer::timeout, this, &ConnectionProvider::refreshNow);
    m_refreshTimer.start();
}

ConnectionProvider::~ConnectionProvider()
{
    m_refreshTimer.stop();
    ++m_operation; // sequences still waiting end quietly
    _shutDownChannel();
    for (QProcess *p : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        p->disconnect(this);
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
}

qint64 ConnectionProvider::xrayProcessId() const
{
    return m_run && m_run->xray && m_run->xray->state() == QProcess::Running ? m_run->xray->processId() : 0;
}

qint64 ConnectionProvider::singBoxProcessId() const
{
    return m_run && m_run->singBox && m_run->singBox->state() == QProcess::Running ? m_run->singBox->processId() : 0;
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
    m_sortType = Preferences::readVlessSortType();
    emit changed();
}

void ConnectionProvider::_initConnectMode()
{
    m_connectMode = Preferences::readConnectMode();
    emit changed();
}

void ConnectionProvider::refreshNow()
{
    _checkConnection();
    _getCurrentVlessStatic();
    _getPings();
}

QCoro::Task<> ConnectionProvider::readBalancer()
{
    return _getCurrentVlessStatic();
}

void ConnectionProvider::dispose()
{
    m_refreshTimer.stop();
}

void ConnectionProvider::changeConnectMode(ConnectMode mode)
{
    if (mode == m_connectMode)
        return;
    if (const Status s = Preferences::writeConnectMode(mode); !s)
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
        m_provider->_killCore(m_run->singBox);
        m_provider->_killCore(m_run->xray);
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
    const Result<QString> xrayConfig = GetConfig::xrayVless(*key, m_inboundPort, m_apiPort, proxyMode);
    if (!xrayConfig)
        co_return cleanUp.fail(QStringLiteral("Xray configuration generation failed: "), xrayConfig.error());
    if (const Status s = writeConfigFile(kXrayConfigPath, xrayConfig.value()); !s)
        co_return cleanUp.fail(QStringLiteral("Write xray configuration failed: "), s.error());

    // 6. Stale TUN adapters: removed unless there are already three or more.
    const int unknownAdapters = co_await m_options.adapters.getQuantityUnknowns(m_options.adapterCountLimit);
    if (!self || _overtaken(operation))
        co_return;
    if (unknownAdapters < kUnknownAdaptersBeforeRemoval) {
        co_await m_options.adapters.deleteUnknowns();
        if (!self || _overtaken(operation))
            co_return;
    }

    if (vpnMode) {
        // 7. sing-box.
        QProcess *singBox = _newCore(kSingBoxErrorPrefix);
        run->singBox = singBox;
        singBox->setProgram(nativePath(kSingBoxProgram));
        singBox->setArguments({QStringLiteral("run"), QStringLiteral("-c"), nativePath(kSingBoxConfigPath)});
        singBox->start(QIODevice::ReadWrite);
        const bool started = co_await ProcessStart(singBox);
        if (!self || _overtaken(operation))
            co_return;
        if (!started)
            co_return cleanUp.fail(QStringLiteral("Start sing-box failed: "),
                                   run->singBox ? run->singBox->errorString() : QStringLiteral("the process went away"));
        // 8. Bound to the job object.
        if (const QString error = jobError(Dll::assignToJobObject(singBox->processId())); !error.isEmpty())
            co_return cleanUp.fail(QStringLiteral("Assign sing-box to job failed: "), error);
        // 9. Its standard error watched.
        if (!_watchCore(singBox, kSingBoxErrorPrefix))
            co_return cleanUp.fail(QStringLiteral("Sing-box error stream listen failed: "), singBox->errorString());
    }

    // 10. The Xray core.
    QProcess *xray = _newCore(kXrayErrorPrefix);
    run->xray = xray;
    xray->setProgram(nativePath(kXrayProgram));
    xray->setArguments({QStringLiteral("run"), QStringLiteral("-c"), nativePath(kXrayConfigPath)});
    xray->start(QIODevice::ReadWrite);
    const bool xrayStarted = co_await ProcessStart(xray);
    if (!self || _overtaken(operation))
        co_return;
    if (!xrayStarted)
        co_return cleanUp.fail(QStringLiteral("Start xray failed: "),
                               run->xray ? run->xray->errorString() : QStringLiteral("the process went away"));
    // 11. Bound to the job object.
    if (const QString error = jobError(Dll::assignToJobObject(xray->processId())); !error.isEmpty())
        co_return cleanUp.fail(QStringLiteral("Assign xray to job failed: "), error);
    // 12. Its standard error watched.
    if (!_watchCore(xray, kXrayErrorPrefix))
        co_return cleanUp.fail(QStringLiteral("Xray error stream listen failed: "), xray->errorString());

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
    const QString silent = co_await _silentPorts(run);
    if (!self || _overtaken(operation))
        co_return;
    if (!silent.isEmpty()) {
        const bool singBoxSilent = run->singBox && !silent.startsWith(QFileInfo(kXrayProgram).fileName());
        co_return cleanUp.fail(singBoxSilent ? kSingBoxErrorPrefix : kXrayErrorPrefix, silent);
    }
    cleanUp.dismiss();
    _changeState(ConnectionProviderState::connect);
    _checkConnection();
    _getCurrentVlessStatic();
    _getPings();
    _sortLocationsByType();
    utils::deleteConnections(m_tunControllerPort);
}

// ---- Children ---------------------------------------------------------------

QProcess *ConnectionProvider::_newCore(const QString &errorPrefix)
{
    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setObjectName(errorPrefix);
    // Standard output is not used; read it away so that it never piles up.
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process] { process->readAllStandardOutput(); });
    return process;
}

bool ConnectionProvider::_watchCore(QProcess *process, const QString &errorPrefix)
{
    const QMetaObject::Connection c = QObject::connect(process, &QProcess::readyReadStandardError, this,
                                                       [this, process, errorPrefix] { _onCoreError(process, errorPrefix); });
    if (!c)
        return false;
    // A watched core that ends (killed, crashed, or ended without a "FATAL"
    // line) leaves the connection without its tunnel: it ends too.
    QObject::connect(process, &QProcess::finished, this, [this, process, errorPrefix](int code, QProcess::ExitStatus status) {
        _onCoreExit(process, errorPrefix, code, int(status));
    });
    // What arrived before the watch began is read as the first chunk.
    QMetaObject::invokeMethod(
        this,
        [this, p = QPointer<QProcess>(process), errorPrefix] {
            if (p && p->property("watched").toBool())
                _onCoreError(p, errorPrefix);
        },
        Qt::QueuedConnection);
    process->setProperty("watched", true);
    return true;
}

void ConnectionProvider::_onCoreError(QProcess *process, const QString &errorPrefix)
{
    const QByteArray bytes = process->readAllStandardError();
    if (bytes.isEmpty())
        return;
    // Malformed bytes become replacement characters.
    const QString chunk = QString::fromUtf8(bytes);
    // The word may be split between two writes of the core: the unfinished
    // last line of the previous chunk is scanned again with this one, and
    // then reported with it.
    const QString carried = process->property(kStderrTail).toString();
    QString found;
    if (chunk.contains(kFatal))
        found = chunk;
    else if (!carried.isEmpty() && (carried + chunk.left(kFatal.size() - 1)).contains(kFatal))
        found = carried + chunk;
    if (found.isEmpty()) {
        const qsizetype lineStart = chunk.lastIndexOf(QLatin1Char('\n')) + 1;
        QString tail = lineStart > 0 ? chunk.mid(lineStart) : carried + chunk;
        if (tail.size() > kMaxStderrTail)
            tail = tail.right(kMaxStderrTail);
        process->setProperty(kStderrTail, tail);
        return;
    }
    m_errorText = errorPrefix + found;
    disconnect();
}

void ConnectionProvider::_onCoreExit(QProcess *process, const QString &errorPrefix, int code, int status)
{
    // The last chunk first: a core that wrote "FATAL" and ended is reported
    // by its own words.
    if (process->property("watched").toBool())
        _onCoreError(process, errorPrefix);
    if (!process->property("watched").toBool())
        return; // ended by this controller, or already reported
    process->setProperty("watched", false);
    const QString name = QFileInfo(process->program()).fileName();
    const QString how = status == int(QProcess::CrashExit) ? QStringLiteral("%1 crashed (exit code %2)")
                                                      : QStringLiteral("%1 exited unexpectedly (exit code %2)");
    TDEBUG() << "Core ended while in use: " << name << ", exit code " << code;
    m_errorText = errorPrefix + how.arg(name).arg(code);
    disconnect();
}

QCoro::Task<QString> ConnectionProvider::_silentPorts(std::shared_ptr<Run> run)
{
    // Each core must listen where its configuration says by now: Xray on its
    // inbound and API ports, sing-box on its controller port.
    struct Expected {
        QPointer<QProcess> core;
        int port;
        const char *what;
    };
    QList<Expected> expected = {{run->xray, m_inboundPort, "inbound"}, {run->xray, m_apiPort, "API"}};
    if (run->singBox && m_tunControllerPort)
        expected.append({run->singBox, *m_tunControllerPort, "controller"});
    // A core slow to start (a loaded machine) gets a few more seconds; one
    // that never listens is caught once they are over.
    QDeadlineTimer grace(kPortGraceMs);
    for (const Expected &e : expected) {
        bool open = false;
        for (;;) {
            open = bool(co_await utils::probeListening(e.port, std::chrono::milliseconds(1000)));
            if (open || grace.hasExpired() || !e.core || e.core->state() != QProcess::Running)
                break;
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        }
        if (!open) {
            const QString name = e.core ? QFileInfo(e.core->program()).fileName() : QStringLiteral("the core");
            co_return QStringLiteral("%1 does not listen on its %2 port %3").arg(name, QLatin1String(e.what)).arg(e.port);
        }
    }
    co_return QString();
}

void ConnectionProvider::_releaseCore(QProcess *process)
{
    if (!process)
        return;
    process->setProperty("watched", false);
    QObject::disconnect(process, &QProcess::readyReadStandardError, this, nullptr);
    QObject::disconnect(process, &QProcess::finished, this, nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::stateChanged, process, [process](QProcess::ProcessState s) {
        if (s == QProcess::NotRunning)
            process->deleteLater();
    });
}

void ConnectionProvider::_killCore(QProcess *process)
{
    if (!process)
        return;
    _releaseCore(process);
    if (process->state() != QProcess::NotRunning)
        process->kill();
}

void ConnectionProvider::_endRunningXray()
{
    if (!m_run)
        return;
    _killCore(m_run->xray);
    // sing-box is stopped by the native library; stop listening to it.
    _releaseCore(m_run->singBox);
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

// ---- Connectivity probe ---------------------------------------------------------

QCoro::Task<> ConnectionProvider::_checkConnection()
{
    QPointer<ConnectionProvider> self(this);
    if (m_state != ConnectionProviderState::connect) {
        m_isConnectionWorking = false;
        emit changed();
        co_return;
    }

    const QString url = Settings::current().probeUrl;
    const std::chrono::milliseconds limit = m_options.probeTimeout;
    QNetworkAccessManager client; // fresh, and never through a proxy
    client.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    BodyReader::prepareForBodyReader(request);
    if (NetworkRequests::isClosing())
        co_return;
    std::unique_ptr<QNetworkReply> reply(client.get(request));
    // The probe wants a 204 without a body; a body is never kept whole.
    auto *reader = new BodyReader(reply.get(), HttpLimits::kMaxAnswerBytes);
    NetworkRequests::track(reply.get());
    const bool finished = co_await qCoro(reply.get()).waitForFinished(limit);
    if (!self)
        co_return;

    QString error;
    int status = 0;
    if (!finished) {
        reply->abort();
        error = QStringLiteral("no answer within %1 ms").arg(limit.count());
    } else {
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reader->failed())
            error = reader->failureText();
        else if (reply->error() != QNetworkReply::NoError)
            error = quoteOutside(reply->errorString());
    }
    if (!error.isNull()) {
        m_isConnectionWorking = false;
        TDEBUG() << "ERROR _checkConnection: " << error;
    } else {
        m_isConnectionWorking = status == 204;
    }
    emit changed();
}

// ---- Control channel -------------------------------------------------------------

QCoro::Task<> ConnectionProvider::_getPings()
{
    QPointer<ConnectionProvider> self(this);
    if (!_connected()) {
        if (m_currentKey) {
            for (const VlessStaticPtr &entry : m_currentKey->vlessStatics)
                entry->ping.reset();
        }
        co_return;
    }

    const Result<XrayChannel::OutboundStatusReply> answer = co_await m_channel->getOutboundStatus();
    if (!self)
        co_return;
    if (answer) {
        for (const XrayOutboundStatus &status : answer.value().statuses) {
            if (!m_currentKey)
                continue; // disconnected while the answer was on its way
            const QString &tag = status.outboundTag;
            const auto &entries = m_currentKey->vlessStatics;
            const auto it =
                std::find_if(entries.begin(), entries.end(), [&tag](const VlessStaticPtr &e) { return e->tag == tag; });
            if (it == entries.end())
                break; // a status of no entry ends the walk
            const qint64 delay = status.delay;
            (*it)->ping = delay == kPingFailed ? kPingFailed : int(delay / 2);
        }
    }

    if (m_sortType == VlessSortType::byPing)
        _sortLocationsByType();
    else
        emit changed();
}

QCoro::Task<> ConnectionProvider::_getCurrentVlessStatic()
{
    QPointer<ConnectionProvider> self(this);
    if (!_connected()) {
        if (m_currentKey) {
            m_currentKey->currentVlessStatic.reset();
            m_currentKey->autoVlessStatic.reset();
        }
        co_return;
    }

    const Result<XrayChannel::BalancerInfoReply> answer = co_await m_channel->getBalancerInfo(kBalancerTag);
    if (!self)
        co_return;

    const auto findEntry = [this](const QString &tag) -> VlessStaticPtr {
        if (!m_currentKey)
            return nullptr;
        for (const VlessStaticPtr &e : m_currentKey->vlessStatics) {
            if (e->tag == tag)
                return e;
        }
        return nullptr;
    };

    QString error;
    if (!answer) {
        error = answer.error();
    } else {
        const auto &info = answer.value();
        TDEBUG() << "balancerInfo: " << quoteOutside(info.debugText);
        // The principal target list as text, brackets removed: one tag gives that tag.
        QString principal = QLatin1Char('[') + info.principalTargets.join(QStringLiteral(", ")) + QLatin1Char(']');
        principal.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        if (const VlessStaticPtr automatic = findEntry(principal); automatic && m_currentKey)
            m_currentKey->autoVlessStatic = automatic;

        const QString &pinned = info.overrideTarget;
        if (pinned.isEmpty()) {
            if (m_currentKey)
                m_currentKey->currentVlessStatic.reset();
        } else if (const VlessStaticPtr entry = findEntry(pinned)) {
            m_currentKey->currentVlessStatic = entry;
        } else {
            error = QStringLiteral("the pinned target matches no server of the key");
        }
    }
    if (!error.isNull()) {
        TDEBUG() << "_getCurrentVlessStatic ERROR: " << error;
        if (m_currentKey) {
            m_currentKey->currentVlessStatic.reset();
            m_currentKey->autoVlessStatic.reset();
        }
    }
    const VlessStaticPtr pinnedEntry = m_currentKey ? m_currentKey->currentVlessStatic : nullptr;
    TDEBUG() << "_getCurrentVlessStatic _currentKey?.currentVlessStatic?.title: "
             << (pinnedEntry ? pinnedEntry->title : QStringLiteral("null"));
    if (m_state == ConnectionProviderState::connect)
        emit changed();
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
    if (const Status s = VpnService::saveLastTag(tag); !s)
        TDEBUG() << "ERROR changeLocation: " << s.error();
    utils::deleteConnections(m_tunControllerPort);

    const Result<XrayChannel::OverrideReply> answer = co_await override;
    if (!self)
        co_return;
    if (!answer)
        TDEBUG() << "changeLocation: the override was not confirmed: " << answer.error();
    _getCurrentVlessStatic();
}

void ConnectionProvider::changeSortType(VlessSortType type)
{
    if (type == m_sortType)
        return;
    m_sortType = type;
    if (const Status s = Preferences::writeVlessSortType(type); !s)
        TDEBUG() << "Vless-sorting-type not stored: " << s.error();
    _sortLocationsByType();
}

void ConnectionProvider::_sortLocationsByType()
{
    if (!_connected())
        return;
    auto &entries = m_currentKey->vlessStatics;
    if (m_sortType == VlessSortType::byAlphabet) {
        // Plain UTF-16 code-unit order: every upper-case Latin letter before every lower-case one.
        std::stable_sort(entries.begin(), entries.end(), [](const VlessStaticPtr &a, const VlessStaticPtr &b) {
            const QStringView x(a->title), y(b->title);
            return std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(), y.utf16() + y.size());
        });
    } else {
        // Measured first (smallest first), then not measured yet, then failed.
        const auto rank = [](const VlessStaticPtr &e) { return !e->ping ? 1 : (*e->ping == kPingFailed ? 2 : 0); };
        std::stable_sort(entries.begin(), entries.end(), [&rank](const VlessStaticPtr &a, const VlessStaticPtr &b) {
            const int ra = rank(a), rb = rank(b);
            if (ra != rb)
                return ra < rb;
            return ra == 0 && *a->ping < *b->ping;
        });
    }
    emit changed();
}

} // namespace tovra
