// The VPN tab with 100 stored keys of 100 servers each: building the tab
// (cards made, laid out and first drawn in a window of the real size), and
// one notification of the connection controller (as every 10 seconds while
// connected) refreshing every card in place.
//
// Run from the build folder: ./bench/bench_vpn_tab

#include "app/app_state.h"
#include "app/state_objects.h"
#include "bench_support.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "test_peer.h"
#include "ui/pages/vpn_tab.h"
#include "ui/widgets/key_card.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

using namespace tovra;
using namespace std::chrono_literals;

namespace {

constexpr int kKeys = 100;
constexpr int kServers = 100;

VpnKeyPtr benchKey(int k)
{
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    key->title = QStringLiteral("Key %1").arg(k);
    if (k % 3 == 0)
        key->subscriptionLink = QStringLiteral("https://sub.example/%1").arg(k);
    const auto &locations = allVlessLocations();
    for (int i = 0; i < kServers; ++i) {
        auto e = std::make_shared<VlessStaticNew>();
        e->tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e->title = QStringLiteral("Server %1").arg(i);
        e->location = locations[size_t((k + i) % kVlessLocationCount)];
        e->address = QStringLiteral("10.%1.%2.1").arg(k).arg(i);
        e->port = 443;
        e->sni = QStringLiteral("sni%1.example").arg(i);
        e->security = QStringLiteral("tls");
        e->type = QStringLiteral("tcp");
        key->vlessStatics.push_back(e);
    }
    return key;
}

struct Fixture {
    StateObjects states{connectionWithoutTimer(), nullptr};
    Fixture()
    {
        while (!states.vpnKeys().isLoaded())
            QCoreApplication::processEvents();
        for (int k = 0; k < kKeys; ++k)
            states.vpnKeys().addKey(benchKey(k));
        TestPeer::stopRefresh(states.connection());
        states.appState();
    }
    static StateObjects::Factories connectionWithoutTimer()
    {
        StateObjects::Factories f;
        f.connection = [](QObject *owner) {
            ConnectionProvider::Options o;
            o.refreshInterval = 3600s;
            return new ConnectionProvider(o, owner);
        };
        return f;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The window the tab lives in.
std::unique_ptr<QWidget> window()
{
    auto w = std::make_unique<QWidget>();
    w->resize(393, 752 - 76 - 85);
    return w;
}

void BM_BuildVpnTab(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto w = window();
        state.ResumeTiming();
        auto *tab = new VpnTab(f.states, w.get());
        tab->resize(w->size());
        w->show();
        QCoreApplication::processEvents(); // layout and the first frame
        benchmark::DoNotOptimize(tab->cards().size());
        state.PauseTiming();
        if (tab->cards().size() != kKeys)
            state.SkipWithError("wrong number of cards");
        w.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildVpnTab)->Unit(benchmark::kMillisecond)->UseRealTime();

// One notification: the state does not change (as on the 10-second
// refresh), every card reads the controller again.
void BM_ProviderNotification(benchmark::State &state)
{
    Fixture &f = fixture();
    auto w = window();
    auto *tab = new VpnTab(f.states, w.get());
    tab->resize(w->size());
    w->show();
    QCoreApplication::processEvents();
    const VpnKeyPtr connected = f.states.vpnKeys().vpnKeys()[5];
    connected->autoVlessStatic = connected->vlessStatics[7];
    bool working = true;
    const bool withDrawing = state.range(0) != 0;
    TestPeer::setConnection(f.states.connection(), ConnectionProviderState::connect, connected, working);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // Alternating the probe's result: the connected card changes colour.
        working = !working;
        TestPeer::setConnection(f.states.connection(), ConnectionProviderState::connect, connected, working);
        if (withDrawing)
            QCoreApplication::processEvents();
    }
    TestPeer::setConnection(f.states.connection(), ConnectionProviderState::disconnect);
    if (tab->cards().size() != kKeys)
        state.SkipWithError("wrong number of cards");
}
BENCHMARK(BM_ProviderNotification)->Arg(0)->Arg(1)->ArgName("drawn")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::useHome(home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));
    // An installation folder of its own, with the run folder's images, fonts
    // and native library.
    QTemporaryDir install;
    bench::enterInstallation(install.path(), {"tovravpn.dll"}, true);

    return bench::runBenchmarks(argc, argv);
}
