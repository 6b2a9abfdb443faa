// The Xray API over gRPC, built as its own module (tovra_xray_api) that the
// client loads on its first connect. See xray_api.h.

#include "xray_api.h"

#include "xray_proto/app/observatory/command.grpc.pb.h"
#include "xray_proto/app/router/command.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <utility>

#if defined(_WIN32)
#define TOVRA_XRAY_API_EXPORT __declspec(dllexport)
#else
#define TOVRA_XRAY_API_EXPORT __attribute__((visibility("default")))
#endif

namespace tovra::xray_api {

namespace {

namespace observatory = xray::core::app::observatory::command;
namespace router = xray::app::router::command;

CallStatus callStatus(const grpc::Status &status)
{
    return CallStatus{int(status.error_code()), status.error_message()};
}

// Everything one call needs while gRPC works on it. gRPC's completion
// callback holds it until the call has ended.
template <typename Request, typename Response> struct CallState : Call {
    grpc::ClientContext context;
    Request request;
    Response response;
    std::shared_ptr<void> stub;

    void cancel() override { context.TryCancel(); }
};

OutboundStatusReply flatten(const observatory::GetOutboundStatusResponse &response)
{
    OutboundStatusReply reply;
    reply.statuses.reserve(response.status().status_size());
    for (const auto &s : response.status().status()) {
        reply.statuses.push_back(OutboundStatus{s.alive(), s.delay(), s.lasterrorreason(), s.outboundtag(),
                                                s.lastseentime(), s.lasttrytime()});
    }
    return reply;
}

BalancerInfoReply flatten(const router::GetBalancerInfoResponse &response)
{
    BalancerInfoReply reply;
    const auto &tags = response.balancer().principletarget().tag();
    reply.principalTargets.assign(tags.begin(), tags.end());
    reply.overrideTarget = response.balancer().override().target();
    reply.debugText = response.ShortDebugString();
    return reply;
}

class GrpcChannel final : public Channel {
public:
    explicit GrpcChannel(std::shared_ptr<grpc::Channel> channel) : m_channel(std::move(channel)) {}

    std::shared_ptr<Call> getOutboundStatus(std::function<void(CallStatus, OutboundStatusReply)> done) override
    {
        using State = CallState<observatory::GetOutboundStatusRequest, observatory::GetOutboundStatusResponse>;
        auto state = std::make_shared<State>();
        auto stub = std::shared_ptr<observatory::ObservatoryService::Stub>(observatory::ObservatoryService::NewStub(m_channel));
        state->stub = stub;
        stub->async()->GetOutboundStatus(&state->context, &state->request, &state->response,
                                         [state, done = std::move(done)](grpc::Status status) {
                                             done(callStatus(status), status.ok() ? flatten(state->response)
                                                                                  : OutboundStatusReply{});
                                         });
        return state;
    }

    std::shared_ptr<Call> getBalancerInfo(const std::string &balancerTag,
                                          std::function<void(CallStatus, BalancerInfoReply)> done) override
    {
        using State = CallState<router::GetBalancerInfoRequest, router::GetBalancerInfoResponse>;
        auto state = std::make_shared<State>();
        state->request.set_tag(balancerTag);
        auto stub = std::shared_ptr<router::RoutingService::Stub>(router::RoutingService::NewStub(m_channel));
        state->stub = stub;
        stub->async()->GetBalancerInfo(&state->context, &state->request, &state->response,
                                       [state, done = std::move(done)](grpc::Status status) {
                                           done(callStatus(status),
                                                status.ok() ? flatten(state->response) : BalancerInfoReply{});
                                       });
        return state;
    }

    std::shared_ptr<Call> overrideBalancerTarget(const std::string &balancerTag, const std::string &target,
                                                 std::function<void(CallStatus)> done) override
    {
        using State = CallState<router::OverrideBalancerTargetRequest, router::OverrideBalancerTargetResponse>;
        auto state = std::make_shared<State>();
        state->request.set_balancertag(balancerTag);
        state->request.set_target(target);
        auto stub = std::shared_ptr<router::RoutingService::Stub>(router::RoutingService::NewStub(m_channel));
        state->stub = stub;
        stub->async()->OverrideBalancerTarget(&state->context, &state->request, &state->response,
                                              [state, done = std::move(done)](grpc::Status status) {
                                                  done(callStatus(status));
                                              });
        return state;
    }

private:
    std::shared_ptr<grpc::Channel> m_channel;
};

Channel *createChannel(const char *target, int idleTimeoutMs)
{
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, idleTimeoutMs);
    // The API is on loopback: never reach it through a proxy named in the environment.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // Keep-alive pings stay off (the client default).
    std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
    if (!channel)
        return nullptr;
    return new GrpcChannel(std::move(channel));
}

} // namespace

} // namespace tovra::xray_api

extern "C" TOVRA_XRAY_API_EXPORT const tovra::xray_api::Module *tovra_xray_api_module()
{
    static const tovra::xray_api::Module module{tovra::xray_api::kVersion, &tovra::xray_api::createChannel};
    return &module;
}
