// Connect: from the call to the state `connect`, with the stand-in cores as
// real child processes, without the one-second waits the controller makes
// on purpose (they are set to zero here). The disconnect between two
// connects is not timed.
//
// Run from the build folder: ./bench/bench_connect

#include "bench_support.h"
#include "core/preferences.h"
#include "engine/connection_provider.h"
#include "keys/vpn_key.h"
#include "vless_servers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <cstdlib>
#include <memory>

using namespace tovra;
using namespace std::chrono_literals;

namespace {

VlessStaticPtr entry(const QString &title, int port)
{
    auto e = std::make_shared<VlessStaticNew>();
    e->tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e->title = title;
    e->address = QStringLiteral("127.0.0.1");
    e->port = port;
    e->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e->sni = QStringLiteral("www.example.com");
    e->security = QStringLiteral("reality");
    e->publicKey = QStringLiteral("dGVzdC1wdWJsaWMta2V5LWZvci10aGUtc3RhbmQtaW4");
    e->shortId = QStringLiteral("0123abcd");
    e->fingerprint = QStringLiteral("chrome");
    e->type = QStringLiteral("tcp");
    return e;
}

// Runs the event loop until the provider is in `state` (or 10 s pass).
bool waitForState(ConnectionProvider &p, ConnectionProviderState state)
{
    if (p.state() == state)
        return true;
    QEventLoop loop;
    QObject::connect(&p, &ConnectionProvider::changed, &loop, [&] {
        if (p.state() == state)
            loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return p.state() == state;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The installation's probe URL here: the loopback servers answer it.
const QString kProbeUrl = QStringLiteral("http://127.0.0.1:9/generate_204");

void BM_Connect(benchmark::State &state)
{
    const ConnectMode mode = state.range(0) ? ConnectMode::vpn : ConnectMode::proxy;
    fake::VlessServers servers;
    servers.setProbeUrl(kProbeUrl);
    const VpnKeyPtr key = std::make_shared<VpnKeyNew>();
    key->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    key->title = QStringLiteral("Bench");
    for (int i = 0; i < 4; ++i)
        key->vlessStatics.push_back(entry(QStringLiteral("Server %1").arg(i), servers.add(20 * (i + 1))));

    ConnectionProvider::Options options;
    options.settleDelay = 0ms;
    options.refreshInterval = 1h;
    options.probeUrl = kProbeUrl;
    Preferences preferences;
    ConnectionProvider p(preferences, options);
    p.changeConnectMode(mode);
    for (auto _ : state) {
        p.connect(key);
        if (!waitForState(p, ConnectionProviderState::connect)) {
            state.SkipWithError(p.errorText().value_or(QStringLiteral("no connect")).toUtf8().constData());
            break;
        }
        state.PauseTiming();
        p.disconnect();
        waitForState(p, ConnectionProviderState::disconnect);
        settle(30); // the ended cores are reaped
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Connect)->Arg(0)->Arg(1)->ArgName("vpn")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    // A home and an installation folder of its own: the preference store and
    // the stand-in library's state stay out of the user's.
    QTemporaryDir home;
    bench::useHome(home.path());
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));

    QTemporaryDir install;
    bench::enterInstallation(install.path(), {"tovravpn.dll", "xray.exe", "sing-box.exe"}, false);
    return bench::runBenchmarks(argc, argv);
}
