#pragma once

#include "core/result.h"

#include "app/observatory/command.pb.h"
#include "app/router/command.pb.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace grpc {
class Channel;
}

namespace tovra {

// The gRPC channel to the Xray core's API: plain HTTP/2 without TLS to
// 127.0.0.1 at the API port. Calls run on grpc's own threads and complete on
// the GUI thread: each result is handed back with a queued call onto the
// event loop, so awaiting code never runs anywhere else.
//
// shutdown() (also run by the destructor) cancels every call still waiting
// for its answer; their awaiters resume with an error. A coroutine awaiting a
// call keeps what it needs alive by itself, so the channel object may go away
// while calls are pending.
class XrayChannel {
public:
    using OutboundStatusReply = xray::core::app::observatory::command::GetOutboundStatusResponse;
    using BalancerInfoReply = xray::app::router::command::GetBalancerInfoResponse;
    using OverrideReply = xray::app::router::command::OverrideBalancerTargetResponse;

    // Idle connections close after 5 minutes; no keep-alive pings; no proxy.
    static constexpr int kIdleTimeoutMs = 5 * 60 * 1000;

    static Result<std::unique_ptr<XrayChannel>> create(const QString &host, int port);
    ~XrayChannel();
    XrayChannel(const XrayChannel &) = delete;
    XrayChannel &operator=(const XrayChannel &) = delete;

    // Cancels pending calls and refuses new ones (they fail at once).
    void shutdown();
    bool isShutDown() const;

    // Unary calls without a deadline, each on a fresh service client.
    QCoro::Task<Result<OutboundStatusReply>> getOutboundStatus();
    QCoro::Task<Result<BalancerInfoReply>> getBalancerInfo(QString balancerTag);
    QCoro::Task<Result<OverrideReply>> overrideBalancerTarget(QString balancerTag, QString target);

    // Calls started and not yet completed on the GUI thread.
    int pendingCalls() const;

    struct Pending;

private:
    XrayChannel(std::shared_ptr<grpc::Channel> channel);

    std::shared_ptr<grpc::Channel> m_channel;
    std::shared_ptr<Pending> m_pending;
};

} // namespace tovra
