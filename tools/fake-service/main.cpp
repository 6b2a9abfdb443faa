// tovra-fake-service: the fake of the service's back-ends as a process, for
// the demo and for manual runs. See README.md for the options.

#include "demo.h"
#include "probe_server.h"
#include "vless_servers.h"
#include "fake_service.h"
#include "installer_kit.h"
#include "sftp_host.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

void quitOnSignals(QCoreApplication &app)
{
    if (::pipe(g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
}

// The demo's addresses, kept between runs so that a key saved in one run
// still reaches its servers and its subscription in the next: the port of
// the subscription hosts and each demo server's port by its name.
struct KeptPorts {
    quint16 subscription = 0;
    QMap<QString, quint16> servers;
    bool operator==(const KeptPorts &) const = default;
};

KeptPorts readKeptPorts(const QString &path)
{
    KeptPorts kept;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return kept;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    kept.subscription = quint16(o.value(QStringLiteral("subscriptionPort")).toInt());
    const QJsonObject servers = o.value(QStringLiteral("serverPorts")).toObject();
    for (auto it = servers.begin(); it != servers.end(); ++it)
        kept.servers.insert(it.key(), quint16(it.value().toInt()));
    return kept;
}

bool writeKeptPorts(const QString &path, const KeptPorts &kept)
{
    QJsonObject servers;
    for (auto it = kept.servers.begin(); it != kept.servers.end(); ++it)
        servers.insert(it.key(), it.value());
    const QJsonObject o{{QStringLiteral("subscriptionPort"), kept.subscription}, {QStringLiteral("serverPorts"), servers}};
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson()) >= 0 && f.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovra-fake-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("HTTPS fake of the Tovra VPN service's back-ends on loopback."));
    parser.addHelpOption();
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Serve the demo data set."));
    const QCommandLineOption settingsOut(QStringLiteral("settings-out"),
                                         QStringLiteral("Write the client's settings.json for this service to <path>."),
                                         QStringLiteral("path"));
    const QCommandLineOption version(QStringLiteral("version-answer"),
                                     QStringLiteral("Version check answer: current, optional (default), beta, forbidden."),
                                     QStringLiteral("kind"), QStringLiteral("optional"));
    const QCommandLineOption installer(QStringLiteral("installer"),
                                       QStringLiteral("Serve the contents of <file> as the installer."), QStringLiteral("file"));
    const QCommandLineOption qrPending(QStringLiteral("qr-pending"),
                                       QStringLiteral("QR polls answered 425 per mirror before the key (default 3)."),
                                       QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption probeUrl(QStringLiteral("probe-url"), QStringLiteral("Connectivity probe URL for the settings."),
                                      QStringLiteral("url"));
    const QCommandLineOption installerProgram(
        QStringLiteral("installer-program"),
        QStringLiteral("Serve the stand-in installer <file>, signed by a throw-away code-signing authority that the "
                       "written settings trust."),
        QStringLiteral("file"));
    const QCommandLineOption installerExit(QStringLiteral("installer-exit"),
                                           QStringLiteral("Exit code of the served stand-in installer (default 0)."),
                                           QStringLiteral("code"), QStringLiteral("0"));
    const QCommandLineOption updateSource(QStringLiteral("update-source"),
                                          QStringLiteral("Where the installer can be had: main (default), reserve, sftp."),
                                          QStringLiteral("source"), QStringLiteral("main"));
    const QCommandLineOption sftpRoot(QStringLiteral("sftp-root"),
                                      QStringLiteral("Run the SFTP update host (sshd) in a folder under <dir>, which must be "
                                                     "owned by root and writable by nobody else."),
                                      QStringLiteral("dir"));
    const QCommandLineOption portsFile(
        QStringLiteral("ports-file"),
        QStringLiteral("Keep the demo's ports (subscription hosts, demo servers) in <file>: taken again at the next "
                       "start, other free ones when they are in use."),
        QStringLiteral("file"));
    parser.addOptions({demo, settingsOut, version, installer, qrPending, probeUrl, installerProgram, installerExit,
                       updateSource, sftpRoot, portsFile});
    parser.process(app);

    const KeptPorts kept = parser.isSet(portsFile) ? readKeptPorts(parser.value(portsFile)) : KeptPorts();
    tovra::fake::FakeService service;
    service.preferSubscriptionPort(kept.subscription);
    if (!service.start()) {
        std::fprintf(stderr, "tovra-fake-service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    QObject::connect(&service, &tovra::fake::FakeService::unexpectedRequest, &app,
                     [](const QString &line) { std::fprintf(stderr, "unexpected request: %s\n", qPrintable(line)); });

    tovra::fake::DemoOptions options;
    const QString kind = parser.value(version);
    if (kind == QLatin1String("current"))
        options.version = tovra::fake::DemoVersion::Current;
    else if (kind == QLatin1String("beta"))
        options.version = tovra::fake::DemoVersion::Beta;
    else if (kind == QLatin1String("forbidden"))
        options.version = tovra::fake::DemoVersion::Forbidden;
    else if (kind != QLatin1String("optional")) {
        std::fprintf(stderr, "tovra-fake-service: unknown --version-answer %s\n", qPrintable(kind));
        return 2;
    }
    if (parser.isSet(installer)) {
        QFile f(parser.value(installer));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tovra-fake-service: cannot read %s\n", qPrintable(f.fileName()));
            return 2;
        }
        options.installer = f.readAll();
    }
    // A signed stand-in installer, trusted through the written settings.
    QTemporaryDir signingDir;
    tovra::installer::CodeSigning signing;
    const QString publisher = QStringLiteral("Tovra Demo Publisher");
    if (parser.isSet(installerProgram)) {
        QFile f(parser.value(installerProgram));
        QString error;
        if (!f.open(QIODevice::ReadOnly) || !signingDir.isValid() || !signing.create(signingDir.path(), &error) ||
            !signing.addSigner(QStringLiteral("demo"), publisher)) {
            std::fprintf(stderr, "tovra-fake-service: cannot sign %s %s\n", qPrintable(f.fileName()), qPrintable(error));
            return 2;
        }
        tovra::installer::Behaviour behaviour;
        behaviour.exitCode = parser.value(installerExit).toInt();
        options.installer = signing.sign(tovra::installer::withBehaviour(f.readAll(), behaviour), QStringLiteral("demo"));
    }
    const QString source = parser.value(updateSource);
    if (source == QLatin1String("reserve"))
        options.updateSource = tovra::fake::DemoOptions::UpdateSource::Reserve;
    else if (source == QLatin1String("sftp"))
        options.updateSource = tovra::fake::DemoOptions::UpdateSource::Sftp;
    else if (source != QLatin1String("main")) {
        std::fprintf(stderr, "tovra-fake-service: unknown --update-source %s\n", qPrintable(source));
        return 2;
    }
    options.qrPendingPolls = parser.value(qrPending).toInt();
    options.probeUrl = parser.value(probeUrl);
    // The demo's network: the connectivity probe (plain HTTP, 204) and one
    // listener per demo server that answers the core's probe after its own
    // delay, so that the client shows real, different latencies.
    tovra::fake::ProbeServer probe(204);
    tovra::fake::VlessServers demoServers;
    KeptPorts used;
    used.subscription = service.subscriptionPort();
    if (kept.subscription != 0 && used.subscription != kept.subscription)
        std::printf("demo: port %u of the subscription hosts is in use; they moved to port %u\n", kept.subscription,
                    used.subscription);
    if (parser.isSet(demo)) {
        if (options.probeUrl.isEmpty())
            options.probeUrl = probe.url();
        demoServers.setProbeUrl(options.probeUrl);
        int delayMs = 40;
        for (QList<tovra::fake::DemoServer> *servers : {&options.servers, &options.phoneServers}) {
            for (tovra::fake::DemoServer &server : *servers) {
                const QString name = tovra::fake::demoServerName(server);
                const quint16 preferred = kept.servers.value(name);
                if (const quint16 port = demoServers.add(delayMs, preferred)) {
                    server.port = port;
                    used.servers.insert(name, port);
                    if (preferred != 0 && port != preferred)
                        std::printf("demo: port %u of %s is in use; it moved to port %u\n", preferred, qPrintable(name),
                                    port);
                }
                delayMs += 35;
            }
        }
        tovra::fake::installDemo(service, options);
    }
    if (parser.isSet(portsFile) && used != kept && !writeKeptPorts(parser.value(portsFile), used)) {
        std::fprintf(stderr, "tovra-fake-service: cannot write %s\n", qPrintable(parser.value(portsFile)));
        return 1;
    }

    tovra::Settings settings = service.settings();
    settings.probeUrl = options.probeUrl;
    if (parser.isSet(installerProgram)) {
        settings.installerPublisher = publisher;
        settings.extraCaFiles << signing.caFile();
    }
    tovra::fake::SftpHost sftpHost;
    if (parser.isSet(sftpRoot)) {
        QString error;
        if (sftpHost.start(parser.value(sftpRoot), &error)) {
            sftpHost.applyTo(settings);
            sftpHost.putFile(tovra::fake::kDemoInstallerName,
                             options.installer.isEmpty() ? QByteArray(2 * 1024 * 1024, 'x') : options.installer);
            std::printf("SFTP update host: 127.0.0.1 port %u, files in %s\n", sftpHost.port(), qPrintable(sftpHost.filesDir()));
        } else {
            std::fprintf(stderr, "tovra-fake-service: no SFTP update host: %s\n", qPrintable(error));
        }
    }
    if (parser.isSet(settingsOut)) {
        QSaveFile f(parser.value(settingsOut));
        if (!f.open(QIODevice::WriteOnly) || f.write(tovra::fake::settingsJson(settings)) < 0 || !f.commit()) {
            std::fprintf(stderr, "tovra-fake-service: cannot write %s\n", qPrintable(parser.value(settingsOut)));
            return 1;
        }
    }

    std::printf("CA certificate: %s\n", qPrintable(service.caFile()));
    for (int i = 0; i < 3; ++i)
        std::printf("key API mirror %d: %s\n", i + 1, qPrintable(service.apiBaseUrl(i)));
    std::printf("admin back-end: %s\n", qPrintable(service.adminBaseUrl()));
    std::printf("subscription hosts: 127.0.0.2 ... 127.0.0.11, port %u\n", service.subscriptionPort());
    std::printf("update files: %s (reserve %s)\n", qPrintable(service.updateBaseUrl()), qPrintable(service.reserveBaseUrl()));
    if (parser.isSet(demo)) {
        std::printf("demo subscription link: %s\n", qPrintable(tovra::fake::demoSubscriptionLink(service)));
        std::printf("demo QR transfer key: %s\n", qPrintable(tovra::fake::demoPhoneKeyLink(service)));
        std::printf("connectivity probe: %s\n", qPrintable(options.probeUrl));
    }
    std::printf("ready\n");
    std::fflush(stdout);

    quitOnSignals(app);
    return app.exec();
}
