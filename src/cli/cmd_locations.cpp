#include "cli/commands.h"

#include "keys/location_search.h"
#include "keys/vpn_keys_provider.h"

#include <QCoro/QCoroSignal>
#include <nlohmann/json.hpp>

namespace tovra::cli {

namespace {

const QString kUsage = QStringLiteral("usage: tovravpn-cli locations KEY_ID [--search TEXT]");

OrderedJson entryJson(const VlessStaticNew &entry)
{
    OrderedJson o = OrderedJson::object();
    o["tag"] = toStd(entry.tag);
    o["title"] = toStd(entry.title);
    o["location"] = entry.location ? OrderedJson(toStd(location(*entry.location))) : OrderedJson();
    OrderedJson tags = OrderedJson::array();
    for (const QString &t : entry.tags)
        tags.push_back(toStd(t));
    o["tags"] = tags;
    return o;
}

QByteArray line(const OrderedJson &json)
{
    return QByteArray::fromStdString(json.dump()) + '\n';
}

} // namespace

// locations KEY_ID [--search TEXT]: the stored key's server entries as JSON
// lines, in the key's order, or with --search in the location picker's search
// order with each entry's score. An empty search text lists the key's order,
// as the picker does.
QCoro::Task<Outcome> runLocations(Run &run, QStringList args)
{
    std::optional<QString> search;
    const qsizetype searchAt = args.indexOf(QStringLiteral("--search"));
    if (searchAt >= 0) {
        if (searchAt + 1 >= args.size())
            co_return Outcome::fail(kUsage);
        search = args.at(searchAt + 1);
        args.remove(searchAt, 2);
    }
    if (args.size() != 1)
        co_return Outcome::fail(kUsage);

    const Result<VpnKeyPtr> stored = co_await storedKey(run, args.first());
    if (!stored)
        co_return Outcome::fail(stored.error());
    const VpnKeyPtr key = stored.value();

    Outcome outcome;
    if (!search || search->isEmpty()) {
        for (const VlessStaticPtr &entry : key->vlessStatics)
            outcome.output += line(entryJson(*entry));
        co_return outcome;
    }
    for (const LocationMatch &m : searchLocations(key->vlessStatics, *search)) {
        OrderedJson o = entryJson(*m.entry);
        o["score"] = m.score;
        outcome.output += line(o);
    }
    co_return outcome;
}

} // namespace tovra::cli
