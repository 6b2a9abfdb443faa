#include "xray_channel.h"

#include "app/observatory/command.grpc.pb.h"
#include "app/router/command.grpc.pb.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <grpcpp/grpcpp.h>

#include <coroutine>
#include <map>
#include <utility>

namespace tovra {

namespace observatory = xray::core::app::observatory::command;
namespace router = xray::app::router::command;

// Calls waiting for their answer, for cancelling them at shutdown. Only the
// GUI thread touches it.
struct XrayChannel::Pending {
    bool shutDown = false;
    quint64 lastId = 0;
    std::map<quint64, std::weak_ptr<grpc::ClientContext>> calls;
};

namespace {

QString statusCodeName(grpc::StatusCode code)
{
    switch (code) {
    case grpc::StatusCode::OK:
        return QStringLiteral("OK");
    case grpc::StatusCode::CANCELLED:
        return QStringLiteral("CANCELLED");
    case grpc::StatusCode::UNKNOWN:
        return QStringLiteral("UNKNOWN");
    case grpc::StatusCode::INVALID_ARGUMENT:
        return QStringLiteral("INVALID_ARGUMENT");
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        return QStringLiteral("DEADLINE_EXCEEDED");
    case grpc::StatusCode::NOT_FOUND:
        return QStringLiteral("NOT_FOUND");
    case grpc::StatusCode::ALREADY_EXISTS:
        return QStringLiteral("ALREADY_EXISTS");
    case grpc::StatusCode::PERMISSION_DENIED:
        return QStringLiteral("PERMISSION_DENIED");
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        return QStringLiteral("RESOURCE_EXHAUSTED");
    case grpc::StatusCode::FAILED_PRECONDITION:
        return QStringLiteral("FAILED_PRECONDITION");
    case grpc::StatusCode::ABORTED:
        return QStringLiteral("ABORTED");
    case grpc::StatusCode::OUT_OF_RANGE:
        return QStringLiteral("OUT_OF_RANGE");
    case grpc::StatusCode::UNIMPLEMENTED:
        return QStringLiteral("UNIMPLEMENTED");
    case grpc::StatusCode::INTERNAL:
        return QStringLiteral("INTERNAL");
    case grpc::StatusCode::UNAVAILABLE:
        return QStringLiteral("UNAVAILABLE");
    case grpc::StatusCode::DATA_LOSS:
        return QStringLiteral("DATA_LOSS");
    case grpc::StatusCode::UNAUTHENTICATED:
        return QStringLiteral("UNAUTHENTICATED");
    default:
        return QStringLiteral("code %1").arg(int(code));
    }
}

QString statusText(const grpc::Status &status)
{
    return QStringLiteral("gRPC Error (%1): %2")
        .arg(statusCodeName(status.error_code()), QString::fromStdString(status.error_message()));
}

// Everything one call needs while grpc works on it; shared by the awaiting
// coroutine, grpc's completion callback and the queued hand-back.
template <typename Request, typename Response> struct CallState {
    grpc::ClientContext context;
    Request request;
    Response response;
    grpc::Status status;
    std::shared_ptr<void> stub;
    std::coroutine_handle<> waiter;
};

// Suspends the coroutine until grpc completes the call, then resumes it on
// the GUI thread through the event loop. `start` issues the call with the
// completion callback it is given.
template <typename State, typename Start> class CallAwaiter {
public:
    CallAwaiter(std::shared_ptr<State> state, Start start) : m_state(std::move(state)), m_start(std::move(start)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_state->waiter = waiter;
        std::shared_ptr<State> state = m_state;
        m_start([state](grpc::Status status) {
            // On one of grpc's threads: record, then hand back to the event loop.
            state->status = std::move(status);
            QCoreApplication *app = QCoreApplication::instance();
            if (!app)
                return; // the run is over; nobody waits any more
            QMetaObject::invokeMethod(
                app,
                [state] {
                    if (auto h = std::exchange(state->waiter, {}))
                        h.resume();
                },
                Qt::QueuedConnection);
        });
    }

    void await_resume() const noexcept {}

private:
    std::shared_ptr<State> m_state;
    Start m_start;
};

template <typename State, typename Start> CallAwaiter<State, Start> awaitCall(std::shared_ptr<State> state, Start start)
{
    return CallAwaiter<State, Start>(std::move(state), std::move(start));
}

QString shutDownText()
{
    return QStringLiteral("gRPC Error (CANCELLED): the channel is shut down");
}

quint64 registerCall(XrayChannel::Pending &pending, const std::shared_ptr<grpc::ClientContext> &context)
{
    const quint64 id = ++pending.lastId;
    pending.calls.emplace(id, context);
    return id;
}

} // namespace

XrayChannel::XrayChannel(std::shared_ptr<grpc::Channel> channel)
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
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, kIdleTimeoutMs);
    // The API is on loopback: never reach it through a proxy named in the environment.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // Keep-alive pings stay off (the client default).
    const std::string target = (host + QLatin1Char(':') + QString::number(port)).toStdString();
    std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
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
        if (std::shared_ptr<grpc::ClientContext> context = weak.lock())
            context->TryCancel();
    }
    m_channel.reset();
}

bool XrayChannel::isShutDown() const
{
    return !m_pending || m_pending->shutDown;
}

int XrayChannel::pendingCalls() const
{
    return m_pending ? int(m_pending->calls.size()) : 0;
}

QCoro::Task<Result<XrayChannel::OutboundStatusReply>> XrayChannel::getOutboundStatus()
{
    using R = Result<OutboundStatusReply>;
    // Copies: the channel object may be gone when the answer arrives.
    std::shared_ptr<grpc::Channel> channel = m_channel;
    std::shared_ptr<Pending> pending = m_pending;
    if (!channel || pending->shutDown)
        co_return R::failure(shutDownText());

    using State = CallState<observatory::GetOutboundStatusRequest, OutboundStatusReply>;
    auto state = std::make_shared<State>();
    auto stub = std::shared_ptr<observatory::ObservatoryService::Stub>(observatory::ObservatoryService::NewStub(channel));
    state->stub = stub;
    const quint64 id = registerCall(*pending, std::shared_ptr<grpc::ClientContext>(state, &state->context));
    // Built apart from the co_await (g++ 12 mishandles a capturing lambda inside one).
    auto call = awaitCall(state, [stub, s = state.get()](std::function<void(grpc::Status)> done) {
        stub->async()->GetOutboundStatus(&s->context, &s->request, &s->response, std::move(done));
    });
    co_await call;
    pending->calls.erase(id);
    if (!state->status.ok())
        co_return R::failure(statusText(state->status));
    co_return R::success(std::move(state->response));
}

QCoro::Task<Result<XrayChannel::BalancerInfoReply>> XrayChannel::getBalancerInfo(QString balancerTag)
{
    using R = Result<BalancerInfoReply>;
    std::shared_ptr<grpc::Channel> channel = m_channel;
    std::shared_ptr<Pending> pending = m_pending;
    if (!channel || pending->shutDown)
        co_return R::failure(shutDownText());

    using State = CallState<router::GetBalancerInfoRequest, BalancerInfoReply>;
    auto state = std::make_shared<State>();
    state->request.set_tag(balancerTag.toStdString());
    auto stub = std::shared_ptr<router::RoutingService::Stub>(router::RoutingService::NewStub(channel));
    state->stub = stub;
    const quint64 id = registerCall(*pending, std::shared_ptr<grpc::ClientContext>(state, &state->context));
    // Built apart from the co_await (g++ 12 mishandles a capturing lambda inside one).
    auto call = awaitCall(state, [stub, s = state.get()](std::function<void(grpc::Status)> done) {
        stub->async()->GetBalancerInfo(&s->context, &s->request, &s->response, std::move(done));
    });
    co_await call;
    pending->calls.erase(id);
    if (!state->status.ok())
        co_return R::failure(statusText(state->status));
    co_return R::success(std::move(state->response));
}

QCoro::Task<Result<XrayChannel::OverrideReply>> XrayChannel::overrideBalancerTarget(QString balancerTag, QString target)
{
    using R = Result<OverrideReply>;
    std::shared_ptr<grpc::Channel> channel = m_channel;
    std::shared_ptr<Pending> pending = m_pending;
    if (!channel || pending->shutDown)
        co_return R::failure(shutDownText());

    using State = CallState<router::OverrideBalancerTargetRequest, OverrideReply>;
    auto state = std::make_shared<State>();
    state->request.set_balancertag(balancerTag.toStdString());
    state->request.set_target(target.toStdString());
    auto stub = std::shared_ptr<router::RoutingService::Stub>(router::RoutingService::NewStub(channel));
    state->stub = stub;
    const quint64 id = registerCall(*pending, std::shared_ptr<grpc::ClientContext>(state, &state->context));
    // Built apart from the co_await (g++ 12 mishandles a capturing lambda inside one).
    auto call = awaitCall(state, [stub, s = state.get()](std::function<void(grpc::Status)> done) {
        stub->async()->OverrideBalancerTarget(&s->context, &s->request, &s->response, std::move(done));
    });
    co_await call;
    pending->calls.erase(id);
    if (!state->status.ok())
        co_return R::failure(statusText(state->status));
    co_return R::success(std::move(state->response));
}

} // namespace tovra
