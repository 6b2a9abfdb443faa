// A subscription of 10,000 links pasted into the add-key page must never
// freeze the window. Counter max_gap_ms: the longest interval between two
// turns of the event loop (a 1-ms timer's ticks, EventLoopGaps) while the
// work runs; target <= 50 ms.
//
// BM_RecognitionGap: the recognition of the pasted text (VpnKeyNew::
// extractFrom, as the page runs it) on the event loop.
// BM_SaveGap: the key added to the store and the store's save, which starts
// on the next turn of the loop, until the save has been written.
#include "bench_support.h"
#include "event_loop_gaps.h"

#include "core/identity.h"
#include "core/preferences.h"
#include "keys/vpn_key.h"
#include "keys/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

using namespace tovra;
using tovra::bench::EventLoopGaps;

namespace {

constexpr int kLinks = 10000;

QString subscription(int links)
{
    static const char *countries[] = {"Germany", "Netherlands", "Finland", "USA", "Hong Kong", "Turkey"};
    QStringList lines;
    lines.reserve(links);
    for (int i = 0; i < links; ++i)
        lines << QStringLiteral("vless://%1-1111-4222-8333-444444444444@node%2.example.net:443?security=reality&sni=cdn%2."
                                "example&pbk=Z3nUf9lD0xA2kq8s1bLkqH0m5P6iYQv7wR3tJcE4nFo&sid=6ba85179e30d4fc2&fp=chrome"
                                "&type=tcp#%3 %4")
                     .arg(10000000 + i)
                     .arg(i)
                     .arg(QLatin1String(countries[i % 6]))
                     .arg(i % 50);
    return lines.join(QLatin1Char('\n'));
}

// Turns the event loop for `ms` (the recorder keeps ticking).
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_RecognitionGap(benchmark::State &state)
{
    const QString text = subscription(int(state.range(0)));
    EventLoopGaps gaps;
    double worst = 0;
    size_t entries = 0;
    for (auto _ : state) {
        gaps.start();
        spin(5);
        VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(text, KeySources()));
        spin(5);
        gaps.stop();
        worst = std::max(worst, gaps.longestGapMs());
        entries = key ? key->vlessStatics.size() : 0;
    }
    state.counters["max_gap_ms"] = worst;
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_RecognitionGap)->Arg(kLinks)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SaveGap(benchmark::State &state)
{
    const QString text = subscription(int(state.range(0)));
    const VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(text, KeySources()));
    EventLoopGaps gaps;
    double worst = 0;
    Preferences preferences;
    for (auto _ : state) {
        state.PauseTiming();
        VpnKeysProvider store(preferences);
        spin(20); // the stored keys read
        state.ResumeTiming();
        gaps.start();
        spin(5);
        store.addKey(key);
        spin(5); // the save starts on a later turn
        while (store.isSaving())
            spin(1);
        spin(5);
        gaps.stop();
        worst = std::max(worst, gaps.longestGapMs());
        state.PauseTiming();
        store.deleteKey(key);
        store.saveNow();
        state.ResumeTiming();
    }
    state.counters["max_gap_ms"] = worst;
}
BENCHMARK(BM_SaveGap)->Arg(kLinks)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::useHome(home.path());
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));
    return bench::runBenchmarks(argc, argv);
}
