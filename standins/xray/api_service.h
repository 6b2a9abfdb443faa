#pragma once

#include "observatory.h"

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

namespace standin {

// The core's gRPC API (observatory status, balancer information and
// override), served as plain HTTP/2 on grpc's own threads. It reads and
// writes CoreState only.
class ApiServer {
public:
    ApiServer(const XrayConfig &config, CoreState &state);
    ~ApiServer();

    // Listens at host:port; false (with *error set) when it cannot.
    bool start(const std::string &host, int port, std::string *error);
    void stop();

private:
    struct Services;
    std::unique_ptr<Services> m_services;
    std::unique_ptr<grpc::Server> m_server;
    bool m_observatoryOn = false;
    bool m_routingOn = false;
};

} // namespace standin
