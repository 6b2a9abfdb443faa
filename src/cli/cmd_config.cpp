#include "cli/commands.h"

#include "engine/get_config.h"
#include "keys/vpn_keys_provider.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>

namespace tovra::cli {

namespace {

const QString kXrayUsage = QStringLiteral("usage: tovravpn-cli xray-config KEY_ID|FILE --inbound-port N --api-port M [--proxy]");
const QString kTunUsage = QStringLiteral("usage: tovravpn-cli tun-config --inbound-port N --controller-port M");

// Takes "--name VALUE" out of args as a port number; nothing when absent or
// not a port.
std::optional<int> takePort(QStringList &args, const QString &name)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return std::nullopt;
    bool ok = false;
    const int port = args.at(at + 1).toInt(&ok, 10);
    args.remove(at, 2);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

Outcome document(const Result<QString> &text)
{
    if (!text.ok())
        return Outcome::fail(text.error());
    return Outcome{text.value().toUtf8() + '\n', {}};
}

// A key from a file holding its stored JSON form.
VpnKeyPtr keyFromFile(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return nullptr;
    }
    const OrderedJson json = OrderedJson::parse(f.readAll().toStdString(), nullptr, false);
    VpnKeyPtr key = json.is_discarded() ? nullptr : VpnKeyNew::fromJson(json);
    if (!key)
        *error = QStringLiteral("%1: not a stored key").arg(path);
    return key;
}

} // namespace

// xray-config KEY_ID|FILE --inbound-port N --api-port M [--proxy]: the Xray
// core's configuration for a stored key (or a key file), as the client writes it.
QCoro::Task<Outcome> runXrayConfig(Run &run, QStringList args)
{
    const std::optional<int> inbound = takePort(args, QStringLiteral("--inbound-port"));
    const std::optional<int> api = takePort(args, QStringLiteral("--api-port"));
    const bool proxy = args.removeAll(QStringLiteral("--proxy")) > 0;
    if (!inbound || !api || args.size() != 1)
        co_return Outcome::fail(kXrayUsage);

    VpnKeyPtr key;
    if (QFileInfo(args.first()).isFile()) {
        QString error;
        key = keyFromFile(args.first(), &error);
        if (!key)
            co_return Outcome::fail(error);
    } else {
        const Result<VpnKeyPtr> stored = co_await storedKey(run, args.first());
        if (!stored)
            co_return Outcome::fail(stored.error());
        key = stored.value();
    }
    co_return document(GetConfig::xrayVless(*key, *inbound, *api, proxy, run.settings.probeUrl));
}

// tun-config --inbound-port N --controller-port M: sing-box's configuration.
QCoro::Task<Outcome> runTunConfig(Run &, QStringList args)
{
    const std::optional<int> inbound = takePort(args, QStringLiteral("--inbound-port"));
    const std::optional<int> controller = takePort(args, QStringLiteral("--controller-port"));
    if (!inbound || !controller || !args.isEmpty())
        co_return Outcome::fail(kTunUsage);
    co_return document(GetConfig::singBoxTun(*inbound, *controller));
}

} // namespace tovra::cli
