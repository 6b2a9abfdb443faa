#include "cli/commands.h"

#include "backend/allowed_domains.h"

#include <QFile>

namespace tovra::cli {

QString textArgument(const QString &arg)
{
    if (arg != QLatin1String("-"))
        return arg;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(in.readAll());
}

QCoro::Task<VpnKeyPtr> importKey(Run &run, AllowedDomains *allowedDomains, QString text)
{
    // The allowed-domain list, refreshed once as the client does at start, so
    // that subscription links are recognised the same way.
    co_await allowedDomains->refresh(AllowedDomains::kAttemptLimit, &run.requests);
    // Named, not braced inside the co_await: GCC 12 destroys such a temporary twice.
    const KeySources sources{run.settings.subscriptionMirrorHosts, allowedDomains};
    co_return co_await VpnKeyNew::extractFrom(text, sources, VpnKeyNew::kRequestTimeout, &run.requests);
}

// import TEXT|-: the key's stored form.
QCoro::Task<Outcome> runImport(Run &run, QStringList args)
{
    if (args.size() != 1)
        co_return Outcome::fail(QStringLiteral("usage: tovravpn-cli import TEXT|-"));
    AllowedDomains allowedDomains(run.settings);
    const VpnKeyPtr key = co_await importKey(run, &allowedDomains, textArgument(args.first()));
    if (!key)
        co_return Outcome::fail(QStringLiteral("no usable key"));
    co_return Outcome::ok(key->toJson());
}

} // namespace tovra::cli
