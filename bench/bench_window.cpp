// The client's own weight against a bare Qt window of the same size, both
// started as processes in the same run, offscreen (or, with
// TOVRA_BENCH_X11=1, on the X11 display that DISPLAY names, as a user's
// window is): the time from the start of the process to its first painted
// frame, and the peak resident memory once it has settled (the key store
// loaded, the cards built), with no key, with 100 keys of 100 servers and
// with one key of 50,000 servers. Counters: start_ratio and memory_ratio
// against the bare window. Also the command-line tool listing the key of
// 50,000 servers: its time and peak memory.
#include "bench_support.h"
#include "core/identity.h"
#include "core/preferences.h"
#include "keys/stored_keys_writer.h"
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
QString g_largeKeyHome;

bool onX11()
{
    return qEnvironmentVariable("TOVRA_BENCH_X11") == QLatin1String("1");
}

struct Sample {
    double startMs = 0;
    double peakKb = 0;
};

Sample runOnce(const QString &program, const QString &home)
{
    QProcess p;
    bench::prepareClientProcess(p, home);
    if (onX11()) {
        QProcessEnvironment env = p.processEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        p.setProcessEnvironment(env);
    }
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
    const QString home = state.range(0) == 0 ? g_emptyHome : state.range(0) == 100 ? g_fullHome : g_largeKeyHome;
    const QString bare = QStringLiteral(TOVRA_BARE_WINDOW);
    // TOVRA_BENCH_CLIENT names another build of the client to compare (placed in the run folder).
    const QString client = qEnvironmentVariableIsSet("TOVRA_BENCH_CLIENT") ? qEnvironmentVariable("TOVRA_BENCH_CLIENT")
                                                                           : QStringLiteral(TOVRA_RUN_DIR "/tovravpn");
    Sample b, c;
    for (auto _ : state) {
        b = median(bare, g_emptyHome, 3);
        c = median(client, home, 3);
        state.SetIterationTime(c.startMs / 1000.0);
    }
    state.counters["bare_start_ms"] = b.startMs;
    state.counters["client_start_ms"] = c.startMs;
    state.counters["start_ratio"] = c.startMs / b.startMs;
    state.counters["bare_peak_MB"] = b.peakKb / 1024;
    state.counters["client_peak_MB"] = c.peakKb / 1024;
    state.counters["memory_ratio"] = c.peakKb / b.peakKb;
}
BENCHMARK(BM_ClientAgainstBareWindow)
    ->Arg(0)
    ->Arg(100)
    ->Arg(50000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// "tovravpn-cli keys list" with one key of 50,000 servers: wall time and
// the process's peak resident memory. A child forked from this process
// would count this process's pages until it execs: GNU time (when
// installed) is the small parent that measures it instead.
void BM_CliKeysList(benchmark::State &state)
{
    const bool timed = QFile::exists(QStringLiteral("/usr/bin/time"));
    double peakMb = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), g_largeKeyHome);
        env.insert(QStringLiteral("XDG_DATA_HOME"), g_largeKeyHome + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), g_largeKeyHome + QStringLiteral("/.config"));
        p.setProcessEnvironment(env);
        const QString cli = QStringLiteral(TOVRA_RUN_DIR "/tovravpn-cli");
        const QStringList args{QStringLiteral("keys"), QStringLiteral("list")};
        QElapsedTimer clock;
        clock.start();
        if (timed)
            p.start(QStringLiteral("/usr/bin/time"), QStringList{QStringLiteral("-f"), QStringLiteral("peak_kb=%M"), cli} + args);
        else
            p.start(cli, args);
        QByteArray out;
        while (p.state() != QProcess::NotRunning && p.waitForReadyRead(60000))
            out += p.readAllStandardOutput();
        p.waitForFinished(60000);
        out += p.readAllStandardOutput();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            state.SkipWithError("keys list failed");
        bytes = out.size();
        const QByteArray err = p.readAllStandardError();
        const qsizetype at = err.lastIndexOf("peak_kb=");
        if (at >= 0)
            peakMb = std::max(peakMb, err.mid(at + 8).trimmed().toDouble() / 1024);
    }
    state.counters["peak_MB"] = peakMb;
    state.counters["output_MB"] = double(bytes) / (1024 * 1024);
}
BENCHMARK(BM_CliKeysList)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

QString link(int i)
{
    {
        static const char *countries[] = {"Germany", "Netherlands", "Finland", "USA", "Hong Kong", "Turkey"};
        return QStringLiteral("vless://%1-1111-4222-8333-444444444444@node%2.example.net:443?security=reality&sni=cdn%2."
                              "example&pbk=Z3nUf9lD0xA2kq8s1bLkqH0m5P6iYQv7wR3tJcE4nFo&sid=6ba85179e30d4fc2&fp=chrome"
                              "&type=tcp#%3 %4")
            .arg(10000000 + i)
            .arg(i)
            .arg(QLatin1String(countries[i % 6]))
            .arg(i % 50);
    }
}

// 100 keys of 100 servers saved in the preference store of this process's home.
void fillStore()
{
    Preferences preferences;
    VpnKeysProvider store(preferences);
    for (int k = 0; k < 100; ++k) {
        QStringList links;
        for (int i = 0; i < 100; ++i)
            links << link(k * 100 + i);
        VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(links.join(QLatin1Char('\n')), KeySources()));
        key->title = QStringLiteral("Key %1").arg(k);
        store.addKey(key);
    }
    store.saveNow();
}

// One key of 50,000 servers, the same way.
void fillLargeKey()
{
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QStringLiteral("1f0e3dad-9c8b-4a1f-8e2d-0a1b2c3d4e5f");
    key->title = QStringLiteral("Large");
    for (int i = 0; i < 50000; ++i)
        key->vlessStatics.push_back(VlessStaticNew::fromStaticLink(link(i)));
    if (!Preferences().setUtf8(VpnKeysProvider::kStorageKey, storedKeyListUtf8({key})).ok())
        std::fprintf(stderr, "the large key could not be stored\n");
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir empty, full, largeKey;
    // TOVRA_BENCH_KEEP_HOMES keeps the homes for profiling a start by hand.
    if (qEnvironmentVariableIsSet("TOVRA_BENCH_KEEP_HOMES")) {
        empty.setAutoRemove(false);
        full.setAutoRemove(false);
        largeKey.setAutoRemove(false);
        std::printf("homes: %s %s %s\n", qPrintable(empty.path()), qPrintable(full.path()), qPrintable(largeKey.path()));
    }
    g_emptyHome = empty.path();
    g_fullHome = full.path();
    g_largeKeyHome = largeKey.path();
    // This process writes the full store: its own home is the full one.
    bench::useHome(g_fullHome);
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));
    fillStore();
    bench::useHome(g_largeKeyHome);
    fillLargeKey();
    bench::useHome(g_fullHome);
    return bench::runBenchmarks(argc, argv);
}
