// tovravpn-cli: the client's key logic from the command line. Output is JSON
// on standard output; an error is one line on standard error and exit code 1.
#include "backend/network_requests.h"
#include "cli/commands.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/settings.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace tovra::cli {

const QList<Command> &commands()
{
    static const QList<Command> table = {
        {"parse", "LINK", &runParse},
        {"import", "TEXT|-", &runImport},
        {"keys", "list | show ID | add TEXT|- [--title T] | remove ID", &runKeys},
        {"xray-config", "KEY_ID|FILE --inbound-port N --api-port M [--proxy]", &runXrayConfig},
        {"tun-config", "--inbound-port N --controller-port M", &runTunConfig},
        {"connect", "KEY_ID [--mode proxy|vpn]", &runConnect},
        {"locations", "KEY_ID [--search TEXT]", &runLocations},
    };
    return table;
}

namespace {

QString usage()
{
    QStringList forms;
    for (const Command &c : commands())
        forms << QStringLiteral("tovravpn-cli %1 %2").arg(QLatin1String(c.name), QLatin1String(c.usage));
    return QStringLiteral("usage: ") + forms.join(QStringLiteral("; "));
}

int finish(const Outcome &outcome)
{
    if (!outcome.error.isEmpty()) {
        const QByteArray line = outcome.error.simplified().toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return 1;
    }
    std::fwrite(outcome.output.constData(), 1, size_t(outcome.output.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

} // namespace tovra::cli

int main(int argc, char **argv)
{
    using namespace tovra;
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    LogFile logFile;
    Log::Installed logInstalled(logFile);
    // Standard error carries the one error line only, unless asked for more.
    if (qEnvironmentVariableIsEmpty("TOVRA_CLI_DEBUG"))
        QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));
    const Settings settings = Settings::load();

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return cli::finish(cli::Outcome::fail(cli::usage()));
    const QString name = args.takeFirst();
    // The store of the run, read at its first use (a command that needs no
    // store never reads the file).
    Preferences preferences;
    // The run's registry of requests.
    NetworkRequests requests;
    cli::Run run{preferences, requests, settings};
    for (const cli::Command &c : cli::commands()) {
        if (name == QLatin1String(c.name))
            return cli::finish(QCoro::waitFor(c.run(run, args)));
    }
    return cli::finish(cli::Outcome::fail(QStringLiteral("unknown command \"%1\"; ").arg(name) + cli::usage()));
}
