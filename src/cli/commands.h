#pragma once

#include "keys/vpn_key.h"

#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace tovra {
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

// A command runs on the preference store the tool's entry made for the run.
using CommandFn = QCoro::Task<Outcome> (*)(Preferences &preferences, QStringList args);

struct Command {
    const char *name;
    const char *usage; // arguments after the command's name
    CommandFn run;
};

// Every command, in the order the usage text lists them.
const QList<Command> &commands();

// The commands, each in its own file.
QCoro::Task<Outcome> runParse(Preferences &preferences, QStringList args);
QCoro::Task<Outcome> runImport(Preferences &preferences, QStringList args);
QCoro::Task<Outcome> runKeys(Preferences &preferences, QStringList args);
QCoro::Task<Outcome> runXrayConfig(Preferences &preferences, QStringList args);
QCoro::Task<Outcome> runTunConfig(Preferences &preferences, QStringList args);
QCoro::Task<Outcome> runConnect(Preferences &preferences, QStringList args);
QCoro::Task<Outcome> runLocations(Preferences &preferences, QStringList args);

// Shared by the commands that import: the text argument ("-" reads standard
// input), and an import made the way the client makes it.
QString textArgument(const QString &arg);
QCoro::Task<VpnKeyPtr> importKey(QString text);

// The client's key store for a command that only reads it: it writes
// nothing (a legacy list is migrated in memory only), and takes no lock.
std::unique_ptr<VpnKeysProvider> storeForReading(Preferences &preferences);
// Until the store's loading (and any migration) has ended.
QCoro::Task<> waitLoaded(VpnKeysProvider *store);

} // namespace tovra::cli
