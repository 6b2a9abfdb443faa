// Speed of the key subsystem: parsing one link, importing a large base64
// text offline, saving and loading a large key list through the preference
// store (a real file in a temporary home).
#include "bench_support.h"
#include "core/identity.h"
#include "core/preferences.h"
#include "keys/stored_keys_writer.h"
#include "keys/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace tovra;

namespace {

QString link(int i)
{
    static const char *countries[] = {"Germany", "Netherlands", "Finland", "USA", "Hong Kong", "Turkey"};
    return QStringLiteral("vless://%1-1111-4222-8333-444444444444@node%2.example.net:443?security=reality&sni=cdn%2.example"
                          "&pbk=Z3nUf9lD0xA2kq8s1bLkqH0m5P6iYQv7wR3tJcE4nFo&sid=6ba85179e30d4fc2&fp=chrome&type=xhttp"
                          "&mode=auto&path=%2Fapi%2Fv2&alpn=h2,http/1.1&flow=#%3 %4 [fast]")
        .arg(10000000 + i)
        .arg(i)
        .arg(QLatin1String(countries[i % 6]))
        .arg(i % 50);
}

void BM_ParseLink(benchmark::State &state)
{
    const QString text = link(7);
    for (auto _ : state) {
        VlessStaticPtr e = VlessStaticNew::fromStaticLink(text);
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_ParseLink);

void BM_ImportBase64(benchmark::State &state)
{
    QStringList links;
    for (int i = 0; i < state.range(0); ++i)
        links << link(i);
    const QString text = QString::fromLatin1(links.join(QLatin1Char('\n')).toUtf8().toBase64());
    for (auto _ : state) {
        VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(text, KeySources()));
        if (!key || int(key->vlessStatics.size()) != state.range(0))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(key);
        state.PauseTiming(); // freeing the result is not part of the import
        key.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// CPU time of the whole process: the recognition of a text this long runs on
// a worker thread.
BENCHMARK(BM_ImportBase64)->Arg(10000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// A key store on `preferences` holding `keys` keys of `entries` entries
// each, saved once.
std::unique_ptr<VpnKeysProvider> filledStore(Preferences &preferences, int keys, int entries)
{
    preferences.remove(VpnKeysProvider::kStorageKey);
    auto store = std::make_unique<VpnKeysProvider>(preferences);
    for (int k = 0; k < keys; ++k) {
        QStringList links;
        for (int i = 0; i < entries; ++i)
            links << link(k * entries + i);
        VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(links.join(QLatin1Char('\n')), KeySources()));
        key->title = QStringLiteral("Key %1").arg(k);
        store->addKey(key);
    }
    store->saveNow();
    return store;
}

// A changed key: the first one renamed, differently on every call, so that
// every save writes a text that differs from the stored one.
void changeFirstKey(VpnKeysProvider &store)
{
    static int edits = 0;
    auto edited = std::make_shared<VpnKeyNew>(*store.vpnKeys().front());
    edited->title = QStringLiteral("Key 0 (edit %1)").arg(++edits);
    store.changeKey(edited);
}

// A change saved (the whole list written to the preference file), then a new
// key store loading the list from the preference store.
void BM_SaveAndLoad(benchmark::State &state)
{
    const int keys = int(state.range(0));
    Preferences preferences;
    auto store = filledStore(preferences, keys, int(state.range(1)));
    for (auto _ : state) {
        changeFirstKey(*store);
        store->saveNow();
        VpnKeysProvider loaded(preferences);
        if (int(loaded.vpnKeys().size()) != keys)
            state.SkipWithError(("load failed: " + std::to_string(loaded.vpnKeys().size())).c_str());
        benchmark::DoNotOptimize(loaded.vpnKeys().data());
    }
}
BENCHMARK(BM_SaveAndLoad)->Args({100, 100})->Unit(benchmark::kMillisecond);

// The same with the preference file read again before loading, as at a
// client start (the preference store's own reading included).
void BM_SaveAndColdLoad(benchmark::State &state)
{
    const int keys = int(state.range(0));
    Preferences preferences;
    auto store = filledStore(preferences, keys, int(state.range(1)));
    for (auto _ : state) {
        changeFirstKey(*store);
        store->saveNow();
        Preferences cold;
        VpnKeysProvider loaded(cold);
        if (int(loaded.vpnKeys().size()) != keys)
            state.SkipWithError(("load failed: " + std::to_string(loaded.vpnKeys().size())).c_str());
        benchmark::DoNotOptimize(loaded.vpnKeys().data());
    }
}
BENCHMARK(BM_SaveAndColdLoad)->Args({100, 100})->Unit(benchmark::kMillisecond);

// The pieces: writing the stored text, storing it, and reading keys from it.
void BM_WriteStoredList(benchmark::State &state)
{
    Preferences preferences;
    auto store = filledStore(preferences, int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        QByteArray text = storedKeyListUtf8(store->vpnKeys());
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_WriteStoredList)->Args({100, 100})->Unit(benchmark::kMillisecond);

// The preference store writing the stored text: escaping, the atomic file
// write and its flush to disk.
void BM_StoreStoredList(benchmark::State &state)
{
    Preferences preferences;
    auto store = filledStore(preferences, int(state.range(0)), int(state.range(1)));
    const QByteArray text = storedKeyListUtf8(store->vpnKeys());
    for (auto _ : state) {
        if (!preferences.setUtf8(VpnKeysProvider::kStorageKey, text))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_StoreStoredList)->Args({100, 100})->Unit(benchmark::kMillisecond);

// A small preference changed while the store holds a long key list (the
// connection mode, say): what the caller's thread waits for.
void BM_SmallWriteBesideList(benchmark::State &state)
{
    Preferences preferences;
    auto store = filledStore(preferences, int(state.range(0)), int(state.range(1)));
    int n = 0;
    for (auto _ : state) {
        if (!preferences.writeLastTag(QStringLiteral("tag-%1").arg(++n)))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_SmallWriteBesideList)->Args({100, 100})->Unit(benchmark::kMillisecond);

// The read at start: the list's outline, each key's own members, its
// entries checked and left as text (what the client does before its first
// frame with keys).
void BM_ReadStoredListAtStart(benchmark::State &state)
{
    Preferences preferences;
    auto store = filledStore(preferences, int(state.range(0)), int(state.range(1)));
    const QByteArray text = storedKeyListUtf8(store->vpnKeys());
    for (auto _ : state) {
        std::optional<StoredKeyList> list = readStoredKeys(text);
        if (!list || int(list->keys.size()) != state.range(0))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(list->keys.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ReadStoredListAtStart)->Args({100, 100})->Unit(benchmark::kMillisecond);

// Reading the keys from the stored text with every key's entries, and
// freeing them.
void BM_ReadStoredList(benchmark::State &state)
{
    Preferences preferences;
    auto store = filledStore(preferences, int(state.range(0)), int(state.range(1)));
    const QByteArray text = storedKeyListUtf8(store->vpnKeys());
    for (auto _ : state) {
        std::optional<std::vector<VpnKeyPtr>> keys = readStoredKeyList(text);
        if (!keys || int(keys->size()) != state.range(0))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(keys->data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ReadStoredList)->Args({100, 100})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The preference store goes to a temporary home, never the user's.
    QTemporaryDir home;
    bench::useHome(home.path());
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));
    return bench::runBenchmarks(argc, argv);
}
