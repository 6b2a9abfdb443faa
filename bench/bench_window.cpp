// The client's own weight against a bare Qt window of the same size, both
// started as processes in the same run, offscreen: the time from the start
// of the process to its first painted frame, and the peak resident memory
// once it has settled (the key store loaded, the cards built), with no key
// and with 100 keys of 100 servers. Counters: start_ratio and memory_ratio
// against the bare window (targets: start <= 1.3; memory <= 1.5 with no key,
// <= 2.0 with 100 x 100).
#include "bench_support.h"
#include "core/identity.h"
#include "core/preferences.h"
#include "keys/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace tovra;

namespace {

QString g_emptyHome;
QString g_fullHome;

struct Sample {
    double startMs = 0;
    double peakKb = 0;
};

Sample runOnce(const QString &program, const QString &home)
{
    QProcess p;
    bench::prepareClientProcess(p, home);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    Sample s;
    QByteArray out;
    while (!out.contains("first-frame") && p.waitForReadyRead(20000))
        out += p.readAllStandardOutput();
    s.startMs = clock.nsecsElapsed() / 1e6;
    // Settled: the stored keys read and the screens built from them.
    QThread::msleep(1500);
    s.peakKb = bench::peakResidentKiB(p.processId());
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    return s;
}

Sample median(const QString &program, const QString &home, int runs)
{
    std::vector<double> starts, peaks;
    for (int i = 0; i < runs; ++i) {
        const Sample s = runOnce(program, home);
        starts.push_back(s.startMs);
        peaks.push_back(s.peakKb);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(peaks.begin(), peaks.end());
    return {starts[starts.size() / 2], peaks[peaks.size() / 2]};
}

void BM_ClientAgainstBareWindow(benchmark::State &state)
{
    const bool withKeys = state.range(0) != 0;
    const QString bare = QStringLiteral(TOVRA_BARE_WINDOW);
    // TOVRA_BENCH_CLIENT names another build of the client to compare (placed in the run folder).
    const QString client = qEnvironmentVariableIsSet("TOVRA_BENCH_CLIENT") ? qEnvironmentVariable("TOVRA_BENCH_CLIENT")
                                                                           : QStringLiteral(TOVRA_RUN_DIR "/tovravpn");
    Sample b, c;
    for (auto _ : state) {
        b = median(bare, g_emptyHome, 3);
        c = median(client, withKeys ? g_fullHome : g_emptyHome, 3);
        state.SetIterationTime(c.startMs / 1000.0);
    }
    state.counters["bare_start_ms"] = b.startMs;
    state.counters["client_start_ms"] = c.startMs;
    state.counters["start_ratio"] = c.startMs / b.startMs;
    state.counters["bare_peak_MB"] = b.peakKb / 1024;
    state.counters["client_peak_MB"] = c.peakKb / 1024;
    state.counters["memory_ratio"] = c.peakKb / b.peakKb;
}
BENCHMARK(BM_ClientAgainstBareWindow)->Arg(0)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 100 keys of 100 servers saved in the preference store of `home`.
void fillStore()
{
    auto link = [](int i) {
        static const char *countries[] = {"Germany", "Netherlands", "Finland", "USA", "Hong Kong", "Turkey"};
        return QStringLiteral("vless://%1-1111-4222-8333-444444444444@node%2.example.net:443?security=reality&sni=cdn%2."
                              "example&pbk=Z3nUf9lD0xA2kq8s1bLkqH0m5P6iYQv7wR3tJcE4nFo&sid=6ba85179e30d4fc2&fp=chrome"
                              "&type=tcp#%3 %4")
            .arg(10000000 + i)
            .arg(i)
            .arg(QLatin1String(countries[i % 6]))
            .arg(i % 50);
    };
    VpnKeysProvider store;
    for (int k = 0; k < 100; ++k) {
        QStringList links;
        for (int i = 0; i < 100; ++i)
            links << link(k * 100 + i);
        VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(links.join(QLatin1Char('\n'))));
        key->title = QStringLiteral("Key %1").arg(k);
        store.addKey(key);
    }
    store.saveNow();
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir empty, full;
    // TOVRA_BENCH_KEEP_HOMES keeps both homes for profiling a start by hand.
    if (qEnvironmentVariableIsSet("TOVRA_BENCH_KEEP_HOMES")) {
        empty.setAutoRemove(false);
        full.setAutoRemove(false);
        std::printf("homes: %s %s\n", qPrintable(empty.path()), qPrintable(full.path()));
    }
    g_emptyHome = empty.path();
    g_fullHome = full.path();
    // This process writes the full store: its own home is the full one.
    bench::useHome(g_fullHome);
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));
    fillStore();
    return bench::runBenchmarks(argc, argv);
}
