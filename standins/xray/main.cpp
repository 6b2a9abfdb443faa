// Stand-in of the Xray core for Linux builds and tests ("lib_win/xray.exe").
// Usage: xray.exe run -c FILE
//
// Reads and checks the configuration, listens on its proxy inbounds (http or
// socks, forwarding directly), serves the gRPC API (observatory status,
// balancer information and override) at the API inbound, and probes every
// observed outbound's server at start and then once per probe interval.
// A problem that stops it is written to standard error as a line holding
// "FATAL", and it exits with a non-zero code. SIGTERM and SIGINT end it
// cleanly with code 0.

#include "api_service.h"
#include "observatory.h"
#include "proxy_inbound.h"
#include "run_command.h"
#include "standin_process.h"
#include "xray_config.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int kConfigFailure = 23;

int fatal(const std::string &what)
{
    std::fprintf(stderr, "FATAL xray: %s\n", what.c_str());
    std::fflush(stderr);
    return kConfigFailure;
}

} // namespace

int main(int argc, char **argv)
{
    const standin::RunCommand command =
        standin::readRunCommand(argc, argv, "xray", {"-c", "-config", "--config"}, {"-c", "-config"});
    if (!command.problem.empty())
        return fatal(command.problem);
    const std::string &configPath = command.configPath;

    std::string text;
    if (!standin::readFile(configPath, &text))
        return fatal("failed to read the configuration file");
    std::string problem;
    const std::optional<standin::XrayConfig> parsed = standin::parseXrayConfig(text, &problem);
    if (!parsed)
        return fatal("failed to load the configuration: " + problem);
    const standin::XrayConfig &config = *parsed;

    QCoreApplication app(argc, argv);
    standin::installStopHandlers(app);

    standin::CoreState state(config);
    standin::ApiServer api(config, state);
    if (config.apiPort != 0 && !api.start(config.apiListen, config.apiPort, &problem))
        return fatal("failed to start the API: " + problem);

    for (const standin::XrayConfig::ProxyInbound &in : config.proxyInbounds) {
        // "mixed" is served as socks: enough for a stand-in.
        auto *inbound = new standin::ProxyInbound(
            in.protocol == "http" ? standin::ProxyInbound::Protocol::Http : standin::ProxyInbound::Protocol::Socks, &app);
        QString error;
        if (!inbound->listen(QString::fromStdString(in.listen), quint16(in.port), &error)) {
            api.stop();
            return fatal("failed to start the inbound: " + error.toStdString());
        }
    }

    standin::Observatory observatory(config, state);
    observatory.start();

    std::printf("xray stand-in started: %zu inbound(s), %zu outbound(s)\n", config.proxyInbounds.size(), config.outbounds.size());
    std::fflush(stdout);

    app.exec();
    api.stop();
    return 0;
}
