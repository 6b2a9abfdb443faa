// Stand-in of sing-box for Linux builds and tests ("lib_win/sing-box.exe").
// Usage: sing-box.exe run -c FILE
//
// Reads and checks the configuration, logs to the file it names and serves
// the Clash API on the external controller address: DELETE /connections
// (with or without a trailing slash) answers 204 with an empty body. It
// creates no TUN device: in its place a loopback listener takes "flows caught
// by the TUN device" (each connection opens with a line "host:port" naming
// its destination) and sends them out by the route of TCP flows, through the
// configured SOCKS outbound (see tun_forwarder.h); its port is announced in
// the log as "tun stand-in listening on 127.0.0.1:PORT". A problem that stops it is
// written to standard error as a line starting with "FATAL", and it exits
// with a non-zero code. SIGTERM and SIGINT end it cleanly with code 0.

#include "run_command.h"
#include "singbox_config.h"
#include "standin_process.h"
#include "tun_forwarder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int fatal(const std::string &what)
{
    std::fprintf(stderr, "FATAL[0000] %s\n", what.c_str());
    std::fflush(stderr);
    return 1;
}

// The log as sing-box writes it: "+0000 2006-01-02 15:04:05 LEVEL text".
class Logger {
public:
    explicit Logger(const standin::SingBoxConfig &c) : m_config(c) {}

    bool open(std::string *error)
    {
        if (m_config.logDisabled || m_config.logOutput.empty())
            return true;
        m_file.setFileName(QString::fromStdString(m_config.logOutput));
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            *error = "open log file: " + m_file.errorString().toStdString();
            return false;
        }
        return true;
    }

    void write(const char *level, const QString &text)
    {
        if (m_config.logDisabled || rank(level) < rank(m_config.logLevel.c_str()))
            return;
        QString line;
        if (m_config.logTimestamp) {
            const QDateTime now = QDateTime::currentDateTime();
            const int offset = now.offsetFromUtc() / 60;
            line = QStringLiteral("%1%2%3 ")
                       .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                       .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                       .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0')) +
                   now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "));
        }
        line += QString::fromLatin1(level).toUpper() + QLatin1Char(' ') + text + QLatin1Char('\n');
        if (m_file.isOpen()) {
            m_file.write(line.toUtf8());
            m_file.flush();
        } else {
            std::fputs(line.toUtf8().constData(), stderr);
        }
    }

private:
    static int rank(const char *level)
    {
        static const char *order[] = {"trace", "debug", "info", "warn", "error", "fatal", "panic"};
        for (int i = 0; i < 7; ++i)
            if (std::strcmp(order[i], level) == 0)
                return i;
        return 2;
    }
    const standin::SingBoxConfig &m_config;
    QFile m_file;
};

} // namespace

int main(int argc, char **argv)
{
    const standin::RunCommand command = standin::readRunCommand(argc, argv, "sing-box", {"-c", "--config"});
    if (!command.problem.empty())
        return fatal(command.problem);
    const std::string &configPath = command.configPath;

    std::string text;
    if (!standin::readFile(configPath, &text))
        return fatal("read config at " + configPath + ": cannot open the file");
    std::string problem;
    const std::optional<standin::SingBoxConfig> parsed = standin::parseSingBoxConfig(text, &problem);
    if (!parsed)
        return fatal("decode config at " + configPath + ": " + problem);
    const standin::SingBoxConfig &config = *parsed;

    QCoreApplication app(argc, argv);
    standin::installStopHandlers(app);

    Logger log(config);
    if (!log.open(&problem))
        return fatal("create service: " + problem);

    std::unique_ptr<standin::TunForwarder> tun;
    if (config.hasTun) {
        standin::FlowRoute route;
        if (const auto *out = config.outbound(config.tcpOutbound); out && out->type == "socks") {
            route.socks = true;
            route.server = out->server;
            route.port = out->serverPort;
        }
        tun = std::make_unique<standin::TunForwarder>(route);
        QString error;
        if (!tun->listen(&error))
            return fatal("start inbound/tun: " + error.toStdString());
        log.write("warn", QStringLiteral("stand-in sing-box: no TUN device; tun stand-in listening on 127.0.0.1:%1, "
                                         "TCP flows go to outbound %2")
                              .arg(tun->port())
                              .arg(QString::fromStdString(config.tcpOutbound)));
    }
    QHttpServer clashApi;
    if (config.controllerPort != 0) {
        const auto dropConnections = [&log, &tun] {
            const int closed = tun ? tun->closeAll() : 0;
            log.write("info", QStringLiteral("clash-api: closed all connections (%1)").arg(closed));
            return QHttpServerResponse(QHttpServerResponder::StatusCode::NoContent);
        };
        clashApi.route(QStringLiteral("/connections"), QHttpServerRequest::Method::Delete, dropConnections);
        clashApi.route(QStringLiteral("/connections/"), QHttpServerRequest::Method::Delete, dropConnections);
        clashApi.route(QStringLiteral("/"), QHttpServerRequest::Method::Get, [] {
            return QHttpServerResponse(QJsonObject{{QStringLiteral("hello"), QStringLiteral("clash")}});
        });
        const QHostAddress host(config.controllerHost == "localhost" ? QStringLiteral("127.0.0.1")
                                                                     : QString::fromStdString(config.controllerHost));
        if (clashApi.listen(host, quint16(config.controllerPort)) == 0) {
            log.write("fatal", QStringLiteral("start service: clash-api: listen failed"));
            return fatal("start service: start clash-api server: listen tcp " + config.controllerHost + ":" +
                         std::to_string(config.controllerPort) + ": bind: address already in use");
        }
    }

    log.write("info", QStringLiteral("sing-box started"));

    app.exec();
    log.write("info", QStringLiteral("sing-box closed"));
    return 0;
}
