#pragma once

#include "core/result.h"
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
class NetworkRequests;
class Preferences;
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

// What the tool's entry makes for the run and hands to the command.
struct Run {
    Preferences &preferences;  // the store, read at its first use
    NetworkRequests &requests; // every request of the run
    const Settings &settings;  // the installation's settings, read once
};

using CommandFn = QCoro::Task<Outcome> (*)(Run &run, QStringList args);

struct Command {
    const char *name;
    const char *usage; // arguments after the command's name
    CommandFn run;
};

// Every command, in the order the usage text lists them.
const QList<Command> &commands();

// The commands, each in its own file.
QCoro::Task<Outcome> runParse(Run &run, QStringList args);
QCoro::Task<Outcome> runImport(Run &run, QStringList args);
QCoro::Task<Outcome> runKeys(Run &run, QStringList args);
QCoro::Task<Outcome> runXrayConfig(Run &run, QStringList args);
QCoro::Task<Outcome> runTunConfig(Run &run, QStringList args);
QCoro::Task<Outcome> runConnect(Run &run, QStringList args);
QCoro::Task<Outcome> runLocations(Run &run, QStringList args);

// Shared by the commands that import: the text argument ("-" reads standard
// input), and an import made the way the client makes it (`allowedDomains`
// refreshed first, from the mirrors of `settings`).
QString textArgument(const QString &arg);
QCoro::Task<VpnKeyPtr> importKey(Run &run, AllowedDomains *allowedDomains, QString text);

// The client's key store for a command that only reads it: it writes
// nothing (a legacy list is migrated in memory only), and takes no lock.
// A migration tells the service's keys by `allowedDomains` (none: all are).
std::unique_ptr<VpnKeysProvider> storeForReading(Run &run, const AllowedDomains *allowedDomains = nullptr);
// Until the store's loading (and any migration) has ended.
QCoro::Task<> waitLoaded(VpnKeysProvider *store);
// The stored key with this id, read from a store for reading once it has
// loaded; the error line "no key with id ID" when there is none.
QCoro::Task<Result<VpnKeyPtr>> storedKey(Run &run, QString id);
QString noKeyWithId(const QString &id);

} // namespace tovra::cli
