#pragma once

// The boundary between the client and the module that speaks the Xray core's
// gRPC API (tovra_xray_api). gRPC and protocol buffers live in the module
// alone, so the client loads them on its first connect instead of at start.
// Only standard-library types cross the boundary; the module and the client
// are built together by the same compiler.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovra::xray_api {

// Raised whenever a type below changes shape: a module of another build is refused.
constexpr int kVersion = 1;

// A gRPC status: code 0 is OK; the others are grpc::StatusCode's numbers.
struct CallStatus {
    int code = 0;
    std::string message;
    bool ok() const { return code == 0; }
};

// GetOutboundStatusResponse, flattened: the observatory's statuses in order.
struct OutboundStatus {
    bool alive = false;
    int64_t delay = 0;
    std::string lastErrorReason;
    std::string outboundTag;
    int64_t lastSeenTime = 0;
    int64_t lastTryTime = 0;
};
struct OutboundStatusReply {
    std::vector<OutboundStatus> statuses;
};

// GetBalancerInfoResponse: the principal target tags, the pinned target and
// the whole answer as one line of text for the log.
struct BalancerInfoReply {
    std::vector<std::string> principalTargets;
    std::string overrideTarget;
    std::string debugText;
};

// One call in flight. cancel() asks gRPC to end it; its completion then
// reports CANCELLED. The object stays valid as long as it is held.
class Call {
public:
    virtual ~Call() = default;
    virtual void cancel() = 0;
};

// A channel to the API. Each call runs on a fresh service client; `done`
// runs exactly once, on one of gRPC's threads (or, rarely, inside the call
// that starts it). Calls keep what they need alive: the channel may be
// deleted while they are pending.
class Channel {
public:
    virtual ~Channel() = default;
    virtual std::shared_ptr<Call> getOutboundStatus(std::function<void(CallStatus, OutboundStatusReply)> done) = 0;
    virtual std::shared_ptr<Call> getBalancerInfo(const std::string &balancerTag,
                                                  std::function<void(CallStatus, BalancerInfoReply)> done) = 0;
    virtual std::shared_ptr<Call> overrideBalancerTarget(const std::string &balancerTag, const std::string &target,
                                                         std::function<void(CallStatus)> done) = 0;
};

struct Module {
    int version = 0;
    // A plain-text HTTP/2 channel to `target` ("host:port"), idle connections
    // closed after `idleTimeoutMs`, no proxy from the environment, no
    // keep-alive pings. Null when gRPC refuses the target.
    Channel *(*createChannel)(const char *target, int idleTimeoutMs) = nullptr;
};

} // namespace tovra::xray_api

// The module's one exported symbol.
#define TOVRA_XRAY_API_ENTRY "tovra_xray_api_module"
