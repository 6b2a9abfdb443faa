#include "cli/commands.h"

namespace tovra::cli {

// parse LINK: the entry's stored form.
QCoro::Task<Outcome> runParse(Settings, QStringList args)
{
    if (args.size() != 1)
        co_return Outcome::fail(QStringLiteral("usage: tovravpn-cli parse LINK"));
    const VlessStaticPtr entry = VlessStaticNew::fromStaticLink(args.first());
    if (!entry)
        co_return Outcome::fail(QStringLiteral("invalid link"));
    co_return Outcome::ok(entry->toJson());
}

} // namespace tovra::cli
