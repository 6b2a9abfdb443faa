// The VPN tab in a window of the real size (offscreen):
// - BM_BuildVpnTab: 100 stored keys of 100 servers each, the tab made, laid
//   out and first drawn;
// - BM_ProviderNotification: one notification of the connection controller
//   (as every 10 seconds while connected) refreshing the cards in place;
// - BM_VpnTabStall: the store notifies with hundreds or thousands of keys of
//   one server each; counter max_gap_ms is the longest interval between turns
//   of the event loop (EventLoopGaps) from the notification until the tab has
//   settled (target <= 30 ms at 500 keys), heap_kib the heap the tab holds then
//   (glibc's count of bytes in use);
// - BM_ScrollStall: the same tab scrolled from the top to the bottom one page
//   at a time, as with Page Down; max_gap_ms is the longest turn of one step;
// - BM_StartStall: the tab made while its store reads the saved keys on a
//   worker thread, as at start-up; max_gap_ms over the whole start.
//
// Run from the build folder: ./bench/bench_vpn_tab

#include "state/app_state.h"
#include "state/state_objects.h"
#include "bench_support.h"
#include "event_loop_gaps.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "test_peer.h"
#include "ui/pages/vpn_tab.h"
#include "ui/widgets/key_card.h"
#include "ui/widgets/key_card_list.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <malloc.h>

#include <memory>

using namespace tovra;
using namespace std::chrono_literals;
using tovra::bench::EventLoopGaps;

namespace {

constexpr int kKeys = 100;
constexpr int kServers = 100;

VpnKeyPtr benchKey(int k, int servers)
{
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    key->title = QStringLiteral("Key %1").arg(k);
    if (k % 3 == 0)
        key->subscriptionLink = QStringLiteral("https://sub.example/%1").arg(k);
    const auto &locations = allVlessLocations();
    for (int i = 0; i < servers; ++i) {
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

// A store of `keys` keys of `servers` servers each (the keys an earlier
// fixture saved are removed first: every store reads the same file).
struct Fixture {
    StateObjects states{connectionWithoutTimer(), nullptr};
    Fixture(int keys, int servers)
    {
        VpnKeysProvider &store = states.vpnKeys();
        while (!store.isLoaded())
            QCoreApplication::processEvents();
        while (!store.vpnKeys().empty())
            store.deleteKey(store.vpnKeys().back());
        for (int k = 0; k < keys; ++k)
            store.addKey(benchKey(k, servers));
        TestPeer::stopRefresh(states.connection());
        states.appState();
    }
    static StateObjects::Factories connectionWithoutTimer()
    {
        StateObjects::Factories f;
        f.connection = [](QObject *owner, Preferences &preferences) {
            ConnectionProvider::Options o;
            o.refreshInterval = 3600s;
            return new ConnectionProvider(preferences, o, owner);
        };
        return f;
    }
};

// One fixture at a time, made for the shape asked (kept for the next call
// with the same shape).
Fixture &fixture(int keys = kKeys, int servers = kServers)
{
    static std::unique_ptr<Fixture> f;
    static std::pair<int, int> shape;
    if (!f || shape != std::pair(keys, servers)) {
        f.reset();
        f = std::make_unique<Fixture>(keys, servers);
        shape = {keys, servers};
    }
    return *f;
}

// The window the tab lives in.
std::unique_ptr<QWidget> window()
{
    auto w = std::make_unique<QWidget>();
    w->resize(393, 752 - 76 - 85);
    return w;
}

// Turns of the event loop for `ms`: layout, drawing and whatever the tab
// leaves for later.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Every key of the store that lies in the visible part of the tab has its
// card there.
bool visibleKeysHaveCards(VpnTab &tab, const std::vector<VpnKeyPtr> &keys)
{
    QWidget *viewport = tab.cardList()->viewport();
    int shown = 0;
    for (KeyCardNew *card : tab.cards()) {
        const QRect r(card->mapTo(viewport, QPoint(0, 0)), card->size());
        if (card->isVisible() && r.intersects(viewport->rect()))
            ++shown;
    }
    return shown > 0 || keys.empty();
}

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

void BM_BuildVpnTab(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto w = window();
        state.ResumeTiming();
        auto *tab = new VpnTab(f.states, {}, w.get());
        tab->resize(w->size());
        w->show();
        QCoreApplication::processEvents(); // layout and the first frame
        benchmark::DoNotOptimize(tab->cards().size());
        state.PauseTiming();
        if (!visibleKeysHaveCards(*tab, f.states.vpnKeys().vpnKeys()))
            state.SkipWithError("no card in sight");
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
    auto *tab = new VpnTab(f.states, {}, w.get());
    tab->resize(w->size());
    w->show();
    QCoreApplication::processEvents();
    const VpnKeyPtr connected = f.states.vpnKeys().vpnKeys()[1];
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
    if (!visibleKeysHaveCards(*tab, f.states.vpnKeys().vpnKeys()))
        state.SkipWithError("no card in sight");
    state.counters["cards"] = double(tab->cards().size());
}
BENCHMARK(BM_ProviderNotification)->Arg(0)->Arg(1)->ArgName("drawn")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VpnTabStall(benchmark::State &state)
{
    const int keys = int(state.range(0));
    Fixture &f = fixture(keys, 1);
    EventLoopGaps gaps;
    double worst = 0;
    double heapKiB = 0;
    double cards = 0;
    {
        // Images and fonts loaded once, outside the figures.
        auto w = window();
        new VpnTab(f.states, {}, w.get());
        w->show();
        settle(20);
    }
    for (auto _ : state) {
        auto w = window();
        w->show();
        settle(20);
        const qint64 heapBefore = heapInUse();
        gaps.start();
        auto *tab = new VpnTab(f.states, {}, w.get());
        tab->resize(w->size());
        tab->show();
        settle(200);
        gaps.stop();
        state.PauseTiming();
        worst = std::max(worst, gaps.longestGapMs());
        heapKiB = std::max(heapKiB, double(heapInUse() - heapBefore) / 1024);
        cards = double(tab->cards().size());
        if (!visibleKeysHaveCards(*tab, f.states.vpnKeys().vpnKeys()))
            state.SkipWithError("no card in sight");
        w.reset();
        settle(20);
        state.ResumeTiming();
    }
    state.counters["max_gap_ms"] = worst;
    state.counters["heap_kib"] = heapKiB;
    state.counters["cards"] = cards;
}
BENCHMARK(BM_VpnTabStall)->Arg(300)->Arg(500)->Arg(10000)->ArgName("keys")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollStall(benchmark::State &state)
{
    const int keys = int(state.range(0));
    Fixture &f = fixture(keys, 1);
    EventLoopGaps gaps;
    double worst = 0;
    double steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = window();
        auto *tab = new VpnTab(f.states, {}, w.get());
        tab->resize(w->size());
        w->show();
        settle(300);
        QScrollBar *bar = tab->cardList()->verticalScrollBar();
        state.ResumeTiming();
        steps = 0;
        while (bar->value() < bar->maximum()) {
            gaps.start();
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            QCoreApplication::processEvents();
            gaps.stop();
            worst = std::max(worst, gaps.longestGapMs());
            ++steps;
        }
        state.PauseTiming();
        if (!visibleKeysHaveCards(*tab, f.states.vpnKeys().vpnKeys()))
            state.SkipWithError("no card in sight at the bottom");
        w.reset();
        settle(20);
        state.ResumeTiming();
    }
    state.counters["max_gap_ms"] = worst;
    state.counters["steps"] = steps;
}
BENCHMARK(BM_ScrollStall)->Arg(500)->ArgName("keys")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// As at start-up: the tab is made while a store of its own reads the saved
// keys on a worker thread; max_gap_ms spans the whole start, the store's
// reading and taking of the keys included; load_ms until the keys are read.
void BM_StartStall(benchmark::State &state)
{
    const int keys = int(state.range(0));
    Fixture &f = fixture(keys, 1);
    f.states.vpnKeys().flush();
    EventLoopGaps gaps;
    double worst = 0;
    double loadMs = 0;
    for (auto _ : state) {
        StateObjects::Factories factories = Fixture::connectionWithoutTimer();
        factories.vpnKeys = [](QObject *owner, Preferences &preferences) {
            return new VpnKeysProvider(preferences, VpnKeyNew::kRequestTimeout, owner, VpnKeysProvider::Reading::onWorker);
        };
        StateObjects states(factories, nullptr);
        states.appState();
        auto w = window();
        w->show();
        settle(20);
        QElapsedTimer clock;
        clock.start();
        gaps.start();
        auto *tab = new VpnTab(states, {}, w.get());
        tab->resize(w->size());
        tab->show();
        while (!states.vpnKeys().isLoaded() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double loaded = clock.nsecsElapsed() / 1e6;
        settle(100);
        gaps.stop();
        state.PauseTiming();
        worst = std::max(worst, gaps.longestGapMs());
        loadMs = std::max(loadMs, loaded);
        if (states.vpnKeys().vpnKeys().size() != size_t(keys) ||
            !visibleKeysHaveCards(*tab, states.vpnKeys().vpnKeys()))
            state.SkipWithError("the keys were not read or not shown");
        w.reset();
        states.destroyAll();
        settle(20);
        state.ResumeTiming();
    }
    state.counters["max_gap_ms"] = worst;
    state.counters["load_ms"] = loadMs;
}
BENCHMARK(BM_StartStall)->Arg(500)->Arg(10000)->Arg(30000)->ArgName("keys")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
