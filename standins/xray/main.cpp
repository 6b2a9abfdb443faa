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
#include "xray_config.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

constexpr int kConfigFailure = 23;
int g_signalPipe[2] = {-1, -1};

int fatal(const std::string &what)
{
    std::fprintf(stderr, "FATAL xray: %s\n", what.c_str());
    std::fflush(stderr);
    return kConfigFailure;
}

void onSignal(int)
{
    const char b = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &b, 1);
}

// Ends the event loop on SIGTERM or SIGINT; also when the parent process goes
// away, so that a stand-in never outlives the program that started it.
void installStopHandlers(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
#ifdef __linux__
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        onSignal(SIGTERM);
#endif
}

bool readFile(const std::string &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string configPath;
    bool run = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "run")
            run = true;
        else if ((a == "-c" || a == "-config" || a == "--config") && i + 1 < argc)
            configPath = argv[++i];
        else if (a.rfind("-c=", 0) == 0 || a.rfind("-config=", 0) == 0)
            configPath = a.substr(a.find('=') + 1);
        else
            return fatal("unknown argument; usage: xray run -c FILE");
    }
    if (!run || configPath.empty())
        return fatal("usage: xray run -c FILE");

    std::string text;
    if (!readFile(configPath, &text))
        return fatal("failed to read the configuration file");
    std::string problem;
    const std::optional<standin::XrayConfig> parsed = standin::parseXrayConfig(text, &problem);
    if (!parsed)
        return fatal("failed to load the configuration: " + problem);
    const standin::XrayConfig &config = *parsed;

    QCoreApplication app(argc, argv);
    installStopHandlers(app);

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
