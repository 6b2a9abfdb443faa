#include "cli/commands.h"

#include "core/json_writer.h"
#include "core/single_instance.h"
#include "keys/stored_keys_writer.h"
#include "keys/vpn_keys_provider.h"

#include <cstdio>

#include <QCoro/QCoroSignal>

namespace tovra::cli {

namespace {

const QString kUsage = QStringLiteral("usage: tovravpn-cli keys list | show ID | add TEXT|- [--title T] | remove ID");

// The client's key store, once loading (and any migration) has finished.
QCoro::Task<> waitLoaded(VpnKeysProvider *store)
{
    while (!store->isLoaded())
        co_await qCoro(store, &VpnKeysProvider::changed);
}

// The keys as a JSON array, streamed to standard output: each key's entries
// are read from their stored text and written one at a time.
Outcome listKeys(const VpnKeysProvider &store)
{
    JsonWriter out([](std::string_view piece) { return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size(); });
    out.beginArray();
    for (const VpnKeyPtr &k : store.vpnKeys())
        writeStoredForm(out, *k);
    out.endArray();
    out.json("\n");
    if (!out.finish() || std::fflush(stdout) != 0)
        return Outcome::fail(QStringLiteral("the key list could not be written to standard output"));
    return Outcome::written();
}

QCoro::Task<Outcome> add(VpnKeysProvider *store, QStringList args)
{
    QString title;
    const qsizetype titleAt = args.indexOf(QStringLiteral("--title"));
    if (titleAt >= 0) {
        if (titleAt + 1 >= args.size())
            co_return Outcome::fail(kUsage);
        title = args.at(titleAt + 1);
        args.remove(titleAt, 2);
    }
    if (args.size() != 1)
        co_return Outcome::fail(kUsage);
    const VpnKeyPtr key = co_await importKey(textArgument(args.first()));
    if (!key)
        co_return Outcome::fail(QStringLiteral("no usable key"));
    key->title = title;
    if (!store->addKey(key))
        co_return Outcome::fail(QStringLiteral("a key with this subscription link is already stored"));
    store->saveNow();
    co_return Outcome::ok(key->toJson());
}

} // namespace

// keys list | show ID | add TEXT [--title T] | remove ID, on the client's key store.
QCoro::Task<Outcome> runKeys(QStringList args)
{
    if (args.isEmpty())
        co_return Outcome::fail(kUsage);
    const QString action = args.takeFirst();
    // A change is saved by this process; the client, while it runs, would
    // save its own copy of the keys over it.
    StoreLock lock;
    if (action == QLatin1String("add") || action == QLatin1String("remove")) {
        if (const QString busy = lockStoreForWriting(lock); !busy.isEmpty())
            co_return Outcome::fail(busy);
    }
    VpnKeysProvider store;
    co_await waitLoaded(&store);

    if (action == QLatin1String("list") && args.isEmpty())
        co_return listKeys(store);
    if (action == QLatin1String("add"))
        co_return co_await add(&store, args);
    if ((action == QLatin1String("show") || action == QLatin1String("remove")) && args.size() == 1) {
        const VpnKeyPtr key = store.keyById(args.first());
        if (!key)
            co_return Outcome::fail(QStringLiteral("no key with id %1").arg(args.first()));
        if (action == QLatin1String("remove")) {
            store.deleteKey(key);
            store.saveNow();
        }
        co_return Outcome::ok(key->toJson());
    }
    co_return Outcome::fail(kUsage);
}

} // namespace tovra::cli
