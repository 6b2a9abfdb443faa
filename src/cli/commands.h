#pragma once

#include "core/settings.h"
#include "keys/vpn_key.h"

#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace tovra {
class AllowedDomains;
class VpnKeysProvider;
}

namespace tovra::cli {

// What a command gives back: JSON for standard output, or one error line.
struct Outcome {
    QByteArray output;
    QString error; // non-empty: printed on standard error, exit code 1

    static Outcome ok(const OrderedJson &json) { return {QByteArray::fromStdString(json.dump()) + '\n', {}}; }
    static Outcome fail(const QString &error) { return {{}, error}; }
    // The command wrote its output to standard output itself, as it went.
    static Outcome written() { return {}; }
};

// `settings`: the installation's settings, read once by the entry.
using CommandFn = QCoro::Task<Outcome> (*)(Settings settings, QStringList args);

struct Command {
    const char *name;
    const char *usage; // arguments after the command's name
    CommandFn run;
};

// Every command, in the order the usage text lists them.
const QList<Command> &commands();

// The commands, each in its own file.
QCoro::Task<Outcome> runParse(Settings settings, QStringList args);
QCoro::Task<Outcome> runImport(Settings settings, QStringList args);
QCoro::Task<Outcome> runKeys(Settings settings, QStringList args);
QCoro::Task<Outcome> runXrayConfig(Settings settings, QStringList args);
QCoro::Task<Outcome> runTunConfig(Settings settings, QStringList args);
QCoro::Task<Outcome> runConnect(Settings settings, QStringList args);
QCoro::Task<Outcome> runLocations(Settings settings, QStringList args);

// Shared by the commands that import: the text argument ("-" reads standard
// input), and an import made the way the client makes it (`allowedDomains`
// refreshed first, from the mirrors of `settings`).
QString textArgument(const QString &arg);
QCoro::Task<VpnKeyPtr> importKey(Settings settings, AllowedDomains *allowedDomains, QString text);

// The client's key store for a command that only reads it: it writes
// nothing (a legacy list is migrated in memory only), and takes no lock.
// A migration tells the service's keys by `allowedDomains` (none: all are).
std::unique_ptr<VpnKeysProvider> storeForReading(const Settings &settings, const AllowedDomains *allowedDomains = nullptr);
// Until the store's loading (and any migration) has ended.
QCoro::Task<> waitLoaded(VpnKeysProvider *store);

} // namespace tovra::cli
