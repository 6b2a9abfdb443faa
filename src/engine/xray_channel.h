#pragma once

#include "core/result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace tovra {

namespace xray_api {
class Channel;
}

// The observatory's view of one outbound (GetOutboundStatus).
struct XrayOutboundStatus {
    bool alive = false;
    qint64 delay = 0;
    QString lastErrorReason;
    QString outboundTag;
    qint64 lastSeenTime = 0;
    qint64 lastTryTime = 0;
};

// The answers of the three calls the client makes.
struct XrayOutboundStatusReply {
    QList<XrayOutboundStatus> statuses; // in the core's order
};
struct XrayBalancerInfoReply {
    QStringList principalTargets; // the balancer's current choice
    QString overrideTarget;       // the pinned target; empty when none
    QString debugText;            // the whole answer on one line, for the log
};
struct XrayOverrideReply {};

// The gRPC channel to the Xray core's API: plain HTTP/2 without TLS to
// 127.0.0.1 at the API port. gRPC itself lives in a module beside the
// executable (tovra_xray_api), loaded by the first create(); a module that
// cannot be loaded makes create() fail. Calls run on grpc's own threads and complete on
// the GUI thread: each result is handed back with a queued call onto the
// event loop, so awaiting code never runs anywhere else.
//
// shutdown() (also run by the destructor) cancels every call still waiting
// for its answer; their awaiters resume with an error. A coroutine awaiting a
// call keeps what it needs alive by itself, so the channel object may go away
// while calls are pending.
class XrayChannel {
public:
    using OutboundStatusReply = XrayOutboundStatusReply;
    using BalancerInfoReply = XrayBalancerInfoReply;
    using OverrideReply = XrayOverrideReply;

    // Idle connections close after 5 minutes; no keep-alive pings; no proxy.
    static constexpr int kIdleTimeoutMs = 5 * 60 * 1000;

    static Result<std::unique_ptr<XrayChannel>> create(const QString &host, int port);
    ~XrayChannel();
    XrayChannel(const XrayChannel &) = delete;
    XrayChannel &operator=(const XrayChannel &) = delete;

    // Cancels pending calls and refuses new ones (they fail at once).
    void shutdown();

    // Unary calls without a deadline, each on a fresh service client.
    QCoro::Task<Result<OutboundStatusReply>> getOutboundStatus();
    QCoro::Task<Result<BalancerInfoReply>> getBalancerInfo(QString balancerTag);
    QCoro::Task<Result<OverrideReply>> overrideBalancerTarget(QString balancerTag, QString target);

    // Calls started and not yet completed on the GUI thread.
    int pendingCalls() const;

    struct Pending;

private:
    explicit XrayChannel(std::shared_ptr<xray_api::Channel> channel);

    std::shared_ptr<xray_api::Channel> m_channel;
    std::shared_ptr<Pending> m_pending;
};

} // namespace tovra
