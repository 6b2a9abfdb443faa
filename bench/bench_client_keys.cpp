// The real client (offscreen, in the run folder) with a store of many keys of
// one server each: BM_ClientWithManyKeys/keys:N starts it, waits until the
// stored keys are shown ("keys-shown" on its standard output), then sends
// SIGTERM. Counters:
// - keys_shown_ms: from the start of the process to the keys shown;
// - exit_after_term_ms: from SIGTERM to the end of the process (the "Quit"
//   path waits one second by design);
// - peak_MiB: the peak resident memory, a second after both the keys and the
//   first frame were shown, before SIGTERM; text_MiB: the stored
//   key list's text; extra_per_text: (peak - peak with no key) / text.
//
// Run from the build folder: ./bench/bench_client_keys
#include "bench_support.h"
#include "core/identity.h"
#include "core/preferences.h"
#include "stored_keys_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <csignal>
#include <map>
#include <memory>

using namespace tovra;

namespace {

struct Run {
    double keysShownMs = -1;
    double exitAfterTermMs = -1;
    double peakKiB = 0;
};

// A home whose preference store holds `keys` keys (made once per count).
QString homeWith(int keys, double *textMiB)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> homes;
    auto &home = homes[keys];
    if (!home) {
        home = std::make_unique<QTemporaryDir>();
        bench::useHome(home->path());
        if (keys > 0)
            test::writePreferenceFileWithKeys(Preferences::filePath(), keys);
    }
    *textMiB = keys > 0 ? double(test::storedKeyList(keys).size()) / (1 << 20) : 0;
    return home->path();
}

Run runOnce(const QString &home)
{
    QProcess p;
    bench::prepareClientProcess(p, home);
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(TOVRA_RUN_DIR "/tovravpn"), {});
    Run r;
    QByteArray out;
    while (!out.contains("keys-shown") && p.waitForReadyRead(300000))
        out += p.readAllStandardOutput();
    if (out.contains("keys-shown"))
        r.keysShownMs = clock.nsecsElapsed() / 1e6;
    // The window painted too, and a second to settle (the peak only grows).
    while (!out.contains("first-frame") && p.waitForReadyRead(30000))
        out += p.readAllStandardOutput();
    QThread::msleep(1000);
    r.peakKiB = bench::peakResidentKiB(p.processId());
    QElapsedTimer term;
    term.start();
    ::kill(pid_t(p.processId()), SIGTERM);
    if (p.waitForFinished(300000))
        r.exitAfterTermMs = term.nsecsElapsed() / 1e6;
    else
        p.kill();
    p.waitForFinished(5000);
    return r;
}

void BM_ClientWithManyKeys(benchmark::State &state)
{
    const int keys = int(state.range(0));
    double textMiB = 0, unused = 0;
    const QString home = homeWith(keys, &textMiB);
    const QString empty = homeWith(0, &unused);
    static double emptyPeakKiB = 0;
    if (emptyPeakKiB == 0)
        emptyPeakKiB = runOnce(empty).peakKiB;
    Run r;
    for (auto _ : state) {
        r = runOnce(home);
        state.SetIterationTime((r.keysShownMs + r.exitAfterTermMs) / 1000.0);
        if (r.keysShownMs < 0 || r.exitAfterTermMs < 0)
            state.SkipWithError("the client did not show the keys or did not end");
    }
    state.counters["keys_shown_ms"] = r.keysShownMs;
    state.counters["exit_after_term_ms"] = r.exitAfterTermMs;
    state.counters["peak_MiB"] = r.peakKiB / 1024;
    state.counters["text_MiB"] = textMiB;
    if (textMiB > 0)
        state.counters["extra_per_text"] = (r.peakKiB - emptyPeakKiB) / 1024 / textMiB;
}
BENCHMARK(BM_ClientWithManyKeys)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(30000)
    ->ArgName("keys")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    return bench::runBenchmarks(argc, argv);
}
