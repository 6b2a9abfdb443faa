#include "cli/commands.h"

#include "backend/allowed_domains.h"
#include "core/json_writer.h"
#include "core/preferences.h"
#include "core/single_instance.h"
#include "keys/stored_keys_writer.h"
#include "keys/vpn_keys_provider.h"

#include <cstdio>

#include <QCoro/QCoroSignal>

#include <memory>

namespace tovra::cli {

namespace {

const QString kUsage = QStringLiteral("usage: tovravpn-cli keys list | show ID | add TEXT|- [--title T] | remove ID");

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

// The store of a command that changes the keys: the lock taken (the client
// and other commands keep off the file meanwhile), then the file read
// afresh, since whoever held the lock before may have replaced it. The
// lock is held as long as the returned pair lives.
struct WritableStore {
    StoreLock lock;
    std::unique_ptr<VpnKeysProvider> keys;
};

QCoro::Task<std::unique_ptr<WritableStore>> openForWriting(Run &run, const AllowedDomains *allowedDomains, QString *busy)
{
    // Legacy keys are migrated first as a reader would, fetches included,
    // before the lock: the migration under the lock then takes those keys.
    std::optional<VpnKeysProvider::MigratedKeys> ahead;
    if (run.preferences.contains(VpnKeysProvider::kLegacyStorageKey)) {
        const std::unique_ptr<VpnKeysProvider> reader = storeForReading(run, allowedDomains);
        co_await waitLoaded(reader.get());
        ahead = reader->migrated();
    }
    auto store = std::make_unique<WritableStore>();
    *busy = lockStoreForWriting(store->lock);
    if (!busy->isEmpty())
        co_return std::unique_ptr<WritableStore>();
    run.preferences.reload();
    const KeySources sources{run.settings.subscriptionMirrorHosts, allowedDomains};
    store->keys =
        std::make_unique<VpnKeysProvider>(run.preferences, VpnKeyNew::kRequestTimeout, nullptr, VpnKeysProvider::Reading::atOnce,
                                          VpnKeysProvider::Access::readWrite, VpnKeysProvider::Start::whenStoreAvailable,
                                          &run.requests, sources);
    if (ahead)
        store->keys->takeMigratedAhead(std::move(*ahead));
    store->keys->storeAvailable();
    co_await waitLoaded(store->keys.get());
    co_return store;
}

// The change on disk before the command answers; its failure with the
// system's reason ("No space left on device").
Outcome saved(VpnKeysProvider &keys, const VpnKeyPtr &key)
{
    if (const Status s = keys.saveNow(); !s)
        return Outcome::fail(QStringLiteral("the keys could not be saved: ") + s.error());
    return Outcome::ok(key->toJson());
}

QCoro::Task<Outcome> add(Run &run, QStringList args)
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
    // The import may fetch a subscription for most of a minute: done before
    // the store is locked, so the client is not kept waiting for it.
    AllowedDomains allowedDomains(run.settings);
    const VpnKeyPtr key = co_await importKey(run, &allowedDomains, textArgument(args.first()));
    if (!key)
        co_return Outcome::fail(QStringLiteral("no usable key"));
    key->title = title;
    QString busy;
    const std::unique_ptr<WritableStore> store = co_await openForWriting(run, &allowedDomains, &busy);
    if (!store)
        co_return Outcome::fail(busy);
    if (!store->keys->addKey(key))
        co_return Outcome::fail(QStringLiteral("a key with this subscription link is already stored"));
    co_return saved(*store->keys, key);
}

QCoro::Task<Outcome> remove(Run &run, QString id)
{
    QString busy;
    const std::unique_ptr<WritableStore> store = co_await openForWriting(run, nullptr, &busy);
    if (!store)
        co_return Outcome::fail(busy);
    const VpnKeyPtr key = store->keys->keyById(id);
    if (!key)
        co_return Outcome::fail(noKeyWithId(id));
    store->keys->deleteKey(key);
    co_return saved(*store->keys, key);
}

} // namespace

QCoro::Task<> waitLoaded(VpnKeysProvider *store)
{
    while (!store->isLoaded())
        co_await qCoro(store, &VpnKeysProvider::changed);
}

std::unique_ptr<VpnKeysProvider> storeForReading(Run &run, const AllowedDomains *allowedDomains)
{
    return std::make_unique<VpnKeysProvider>(run.preferences, VpnKeyNew::kRequestTimeout, nullptr, VpnKeysProvider::Reading::atOnce,
                                             VpnKeysProvider::Access::readOnly, VpnKeysProvider::Start::now, &run.requests,
                                             KeySources{run.settings.subscriptionMirrorHosts, allowedDomains});
}

QString noKeyWithId(const QString &id)
{
    return QStringLiteral("no key with id %1").arg(id);
}

QCoro::Task<Result<VpnKeyPtr>> storedKey(Run &run, QString id)
{
    const std::unique_ptr<VpnKeysProvider> store = storeForReading(run);
    co_await waitLoaded(store.get());
    if (VpnKeyPtr key = store->keyById(id))
        co_return Result<VpnKeyPtr>::success(std::move(key));
    co_return Result<VpnKeyPtr>::failure(noKeyWithId(id));
}

// keys list | show ID | add TEXT [--title T] | remove ID, on the client's key store.
QCoro::Task<Outcome> runKeys(Run &run, QStringList args)
{
    if (args.isEmpty())
        co_return Outcome::fail(kUsage);
    const QString action = args.takeFirst();
    if (action == QLatin1String("add"))
        co_return co_await add(run, args);
    if (action == QLatin1String("remove") && args.size() == 1)
        co_return co_await remove(run, args.first());

    // Reading writes nothing; the lock is not needed for it either.
    if (action == QLatin1String("list") && args.isEmpty()) {
        const std::unique_ptr<VpnKeysProvider> store = storeForReading(run);
        co_await waitLoaded(store.get());
        co_return listKeys(*store);
    }
    if (action == QLatin1String("show") && args.size() == 1) {
        const Result<VpnKeyPtr> key = co_await storedKey(run, args.first());
        if (!key)
            co_return Outcome::fail(key.error());
        co_return Outcome::ok(key.value()->toJson());
    }
    co_return Outcome::fail(kUsage);
}

} // namespace tovra::cli
