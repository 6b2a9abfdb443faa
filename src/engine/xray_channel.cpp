#include "xray_channel.h"

#include "xray_api.h"
#include "xray_api_loader.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <map>
#include <type_traits>
#include <utility>

namespace tovra {

// Calls waiting for their answer, for cancelling them at shutdown. Only the
// GUI thread touches it.
struct XrayChannel::Pending {
    bool shutDown = false;
    quint64 lastId = 0;
    std::map<quint64, std::weak_ptr<xray_api::Call>> calls;
};

namespace {

// gRPC's status codes by number.
QString statusCodeName(int code)
{
    static const char *const names[] = {"OK", "CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED",
                                        "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED",
                                        "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE", "UNIMPLEMENTED",
                                        "INTERNAL", "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED"};
    if (code >= 0 && code < int(std::size(names)))
        return QLatin1String(names[code]);
    return QStringLiteral("code %1").arg(code);
}

QString statusText(const xray_api::CallStatus &status)
{
    return QStringLiteral("gRPC Error (%1): %2")
        .arg(statusCodeName(status.code), QString::fromStdString(status.message));
}

QString shutDownText()
{
    return QStringLiteral("gRPC Error (CANCELLED): the channel is shut down");
}

// Where one call's outcome lands; shared by the awaiting coroutine, the
// module's completion callback and the queued hand-back.
template <typename Reply> struct Landing {
    xray_api::CallStatus status;
    Reply reply{};
    std::coroutine_handle<> waiter;
};

// On one of grpc's threads, the outcome recorded: hand back to the event loop.
template <typename Reply> void handBack(const std::shared_ptr<Landing<Reply>> &landing)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return; // the run is over; nobody waits any more
    QMetaObject::invokeMethod(
        app,
        [landing] {
            if (auto h = std::exchange(landing->waiter, {}))
                h.resume();
        },
        Qt::QueuedConnection);
}

// Suspends the coroutine until the module completes the call, then resumes
// it on the GUI thread through the event loop. `start` issues the call and
// returns its handle, which is registered for cancelling at shutdown and
// held until the coroutine resumes.
template <typename Reply, typename Start> class CallAwaiter {
public:
    CallAwaiter(std::shared_ptr<Landing<Reply>> landing, std::shared_ptr<XrayChannel::Pending> pending, Start start)
        : m_landing(std::move(landing)), m_pending(std::move(pending)), m_start(std::move(start))
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_landing->waiter = waiter;
        m_call = m_start(m_landing);
        // The answer comes back through the event loop, so this runs first.
        m_id = ++m_pending->lastId;
        m_pending->calls.emplace(m_id, m_call);
    }

    void await_resume() { m_pending->calls.erase(m_id); }

private:
    std::shared_ptr<Landing<Reply>> m_landing;
    std::shared_ptr<XrayChannel::Pending> m_pending;
    Start m_start;
    std::shared_ptr<xray_api::Call> m_call;
    quint64 m_id = 0;
};

template <typename Reply, typename Start>
CallAwaiter<Reply, Start> awaitCall(std::shared_ptr<Landing<Reply>> landing, std::shared_ptr<XrayChannel::Pending> pending,
                                    Start start)
{
    return CallAwaiter<Reply, Start>(std::move(landing), std::move(pending), std::move(start));
}

XrayOutboundStatusReply toReply(const xray_api::OutboundStatusReply &in)
{
    XrayOutboundStatusReply out;
    out.statuses.reserve(qsizetype(in.statuses.size()));
    for (const xray_api::OutboundStatus &s : in.statuses) {
        out.statuses.append(XrayOutboundStatus{s.alive, qint64(s.delay), QString::fromStdString(s.lastErrorReason),
                                               QString::fromStdString(s.outboundTag), qint64(s.lastSeenTime),
                                               qint64(s.lastTryTime)});
    }
    return out;
}

XrayBalancerInfoReply toReply(const xray_api::BalancerInfoReply &in)
{
    XrayBalancerInfoReply out;
    for (const std::string &tag : in.principalTargets)
        out.principalTargets << QString::fromStdString(tag);
    out.overrideTarget = QString::fromStdString(in.overrideTarget);
    out.debugText = QString::fromStdString(in.debugText);
    return out;
}

// One call to the API: refused at once once the channel is shut down,
// otherwise issued by `issue(channel, done)`, where `done` records the status
// and the module's reply on grpc's thread and hands back to the event loop.
// Completes on the GUI thread with `convert(reply)` or the error text. The
// channel and the pending calls are copies: the channel object may be gone
// when the answer arrives.
template <typename ApiReply, typename Issue, typename Convert>
auto unaryCall(std::shared_ptr<xray_api::Channel> channel, std::shared_ptr<XrayChannel::Pending> pending, Issue issue,
               Convert convert) -> QCoro::Task<Result<std::invoke_result_t<Convert, const ApiReply &>>>
{
    using R = Result<std::invoke_result_t<Convert, const ApiReply &>>;
    if (!channel || pending->shutDown)
        co_return R::failure(shutDownText());

    using L = Landing<ApiReply>;
    auto landing = std::make_shared<L>();
    // Built apart from the co_await (g++ 12 mishandles a capturing lambda inside one).
    auto call = awaitCall(landing, pending, [channel, &issue](const std::shared_ptr<L> &l) {
        return issue(*channel, [l](xray_api::CallStatus status, ApiReply reply) {
            l->status = std::move(status);
            l->reply = std::move(reply);
            handBack(l);
        });
    });
    co_await call;
    if (!landing->status.ok())
        co_return R::failure(statusText(landing->status));
    co_return R::success(convert(landing->reply));
}

} // namespace

XrayChannel::XrayChannel(std::shared_ptr<xray_api::Channel> channel)
    : m_channel(std::move(channel)), m_pending(std::make_shared<Pending>())
{
}

XrayChannel::~XrayChannel()
{
    shutdown();
}

Result<std::unique_ptr<XrayChannel>> XrayChannel::create(const QString &host, int port)
{
    using R = Result<std::unique_ptr<XrayChannel>>;
    if (port <= 0 || port > 65535)
        return R::failure(QStringLiteral("invalid port %1").arg(port));
    const Result<const xray_api::Module *> module = xray_api_loader::module();
    if (!module)
        return R::failure(module.error());
    const std::string target = (host + QLatin1Char(':') + QString::number(port)).toStdString();
    std::shared_ptr<xray_api::Channel> channel(module.value()->createChannel(target.c_str(), kIdleTimeoutMs));
    if (!channel)
        return R::failure(QStringLiteral("no channel for %1").arg(QString::fromStdString(target)));
    return R::success(std::unique_ptr<XrayChannel>(new XrayChannel(std::move(channel))));
}

void XrayChannel::shutdown()
{
    if (!m_pending || m_pending->shutDown)
        return;
    m_pending->shutDown = true;
    for (auto &[id, weak] : m_pending->calls) {
        if (std::shared_ptr<xray_api::Call> call = weak.lock())
            call->cancel();
    }
    m_channel.reset();
}

int XrayChannel::pendingCalls() const
{
    return m_pending ? int(m_pending->calls.size()) : 0;
}

QCoro::Task<Result<XrayChannel::OutboundStatusReply>> XrayChannel::getOutboundStatus()
{
    return unaryCall<xray_api::OutboundStatusReply>(
        m_channel, m_pending,
        [](xray_api::Channel &channel, auto done) { return channel.getOutboundStatus(std::move(done)); },
        [](const xray_api::OutboundStatusReply &reply) { return toReply(reply); });
}

QCoro::Task<Result<XrayChannel::BalancerInfoReply>> XrayChannel::getBalancerInfo(QString balancerTag)
{
    return unaryCall<xray_api::BalancerInfoReply>(
        m_channel, m_pending,
        [tag = balancerTag.toStdString()](xray_api::Channel &channel, auto done) {
            return channel.getBalancerInfo(tag, std::move(done));
        },
        [](const xray_api::BalancerInfoReply &reply) { return toReply(reply); });
}

QCoro::Task<Result<XrayChannel::OverrideReply>> XrayChannel::overrideBalancerTarget(QString balancerTag, QString target)
{
    return unaryCall<Unit>(
        m_channel, m_pending,
        [tag = balancerTag.toStdString(), to = target.toStdString()](xray_api::Channel &channel, auto done) {
            return channel.overrideBalancerTarget(tag, to, [done = std::move(done)](xray_api::CallStatus status) {
                done(std::move(status), Unit{});
            });
        },
        [](Unit) { return OverrideReply{}; });
}

} // namespace tovra
