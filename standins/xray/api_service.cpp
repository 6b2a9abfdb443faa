#include "api_service.h"

#include "xray_proto/app/observatory/command.grpc.pb.h"
#include "xray_proto/app/router/command.grpc.pb.h"

#include <chrono>

namespace standin {

namespace obs = xray::core::app::observatory;
namespace obscmd = xray::core::app::observatory::command;
namespace router = xray::app::router::command;

namespace {

class ObservatoryService final : public obscmd::ObservatoryService::Service {
public:
    explicit ObservatoryService(CoreState &state) : m_state(state) {}

    grpc::Status GetOutboundStatus(grpc::ServerContext *, const obscmd::GetOutboundStatusRequest *,
                                   obscmd::GetOutboundStatusResponse *response) override
    {
        obs::ObservationResult *result = response->mutable_status();
        for (const Observation &o : m_state.observations()) {
            obs::OutboundStatus *s = result->add_status();
            s->set_alive(o.alive);
            s->set_delay(o.delay);
            s->set_lasterrorreason(o.lastErrorReason);
            s->set_outboundtag(o.tag);
            s->set_lastseentime(o.lastSeenTime);
            s->set_lasttrytime(o.lastTryTime);
            obs::HealthPingMeasurementResult *h = s->mutable_healthping();
            h->set_all(1);
            h->set_fail(o.alive ? 0 : 1);
            if (o.alive) {
                h->set_average(o.delay);
                h->set_max(o.delay);
                h->set_min(o.delay);
            }
        }
        return grpc::Status::OK;
    }

private:
    CoreState &m_state;
};

class RoutingService final : public router::RoutingService::Service {
public:
    explicit RoutingService(CoreState &state) : m_state(state) {}

    grpc::Status GetBalancerInfo(grpc::ServerContext *, const router::GetBalancerInfoRequest *request,
                                 router::GetBalancerInfoResponse *response) override
    {
        if (!m_state.hasBalancer(request->tag()))
            return {grpc::StatusCode::NOT_FOUND, "balancer not found"};
        router::BalancerMsg *b = response->mutable_balancer();
        b->mutable_override()->set_target(m_state.overrideTarget(request->tag()));
        const std::vector<std::string> principal = m_state.principalTarget(request->tag());
        if (!principal.empty())
            for (const std::string &tag : principal)
                b->mutable_principletarget()->add_tag(tag);
        return grpc::Status::OK;
    }

    grpc::Status OverrideBalancerTarget(grpc::ServerContext *, const router::OverrideBalancerTargetRequest *request,
                                        router::OverrideBalancerTargetResponse *) override
    {
        if (!m_state.hasBalancer(request->balancertag()))
            return {grpc::StatusCode::NOT_FOUND, "balancer not found"};
        m_state.setOverride(request->balancertag(), request->target());
        return grpc::Status::OK;
    }

private:
    CoreState &m_state;
};

} // namespace

struct ApiServer::Services {
    explicit Services(CoreState &state) : observatory(state), routing(state) {}
    ObservatoryService observatory;
    RoutingService routing;
};

ApiServer::ApiServer(const XrayConfig &config, CoreState &state) : m_services(std::make_unique<Services>(state))
{
    m_observatoryOn = config.hasService("ObservatoryService");
    m_routingOn = config.hasService("RoutingService");
}

ApiServer::~ApiServer()
{
    stop();
}

bool ApiServer::start(const std::string &host, int port, std::string *error)
{
    grpc::ServerBuilder builder;
    int selected = 0;
    const std::string address = (host == "localhost" ? std::string("127.0.0.1") : host) + ":" + std::to_string(port);
    builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &selected);
    // One port, one server: never share the port with another process.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    if (m_observatoryOn)
        builder.RegisterService(&m_services->observatory);
    if (m_routingOn)
        builder.RegisterService(&m_services->routing);
    m_server = builder.BuildAndStart();
    if (!m_server || selected == 0) {
        m_server.reset();
        if (error)
            *error = "failed to listen on " + address + " for the API";
        return false;
    }
    return true;
}

void ApiServer::stop()
{
    if (!m_server)
        return;
    m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    m_server->Wait();
    m_server.reset();
}

} // namespace standin
