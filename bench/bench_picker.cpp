// Speed of the location picker with a key of 2,000 entries, offscreen in a
// window of the real size: opening it (built, laid out, first frame painted)
// and one ping notification (new latencies, the key re-sorted by latency as
// the controller does, the rows refreshed and repainted).
#include "state/state_objects.h"
#include "bench_support.h"
#include "engine/connection_provider.h"
#include "test_peer.h"
#include "ui/dialogs/change_location_dialog.h"
#include "ui/navigator.h"
#include "ui/style/fonts.h"
#include "ui/widgets/location_list.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace tovra;

namespace {

constexpr int kEntries = 2000;

VpnKeyPtr bigKey(bool measured)
{
    static const VlessLocationNew countries[] = {VlessLocationNew::germany,  VlessLocationNew::netherlands,
                                                 VlessLocationNew::finland,  VlessLocationNew::usa,
                                                 VlessLocationNew::hongKong, VlessLocationNew::turkey};
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QStringLiteral("bench");
    for (int i = 0; i < kEntries; ++i) {
        auto e = std::make_shared<VlessStaticNew>();
        e->tag = QStringLiteral("tag-%1").arg(i);
        e->location = countries[i % 6];
        e->title = QStringLiteral("%1 %2").arg(location(*e->location)).arg(i / 6 + 1);
        if (i % 4 == 0)
            e->tags = {QStringLiteral("fast"), QStringLiteral("cdn")};
        if (measured)
            e->ping = 30 + (i * 37) % 400;
        key->vlessStatics.push_back(e);
    }
    key->autoVlessStatic = key->vlessStatics[5];
    return key;
}

// The window with a navigator, and the state objects.
struct Scene {
    QObject owner;
    StateObjects states{StateObjects::Factories(), &owner};
    QWidget window;
    Navigator *nav;

    Scene()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        nav = new Navigator(new QWidget, &window);
        layout->addWidget(nav);
        window.resize(393, 752);
        window.show();
        TestPeer::stopRefresh(states.connection());
    }

    ChangeLocationDialog *open()
    {
        auto *d = new ChangeLocationDialog(states);
        Navigator::DialogOptions o;
        o.veilOpacity = ChangeLocationDialog::kVeilOpacity;
        o.dismissible = false;
        o.margins = QMargins();
        nav->showDialog<bool>(d, o);
        QCoreApplication::processEvents(); // the first frame's refresh and focus
        window.repaint();
        return d;
    }

    void close()
    {
        nav->pop();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

Scene *scene = nullptr;

void BM_OpenPicker(benchmark::State &state)
{
    const VpnKeyPtr key = bigKey(state.range(0) != 0);
    TestPeer::setConnection(scene->states.connection(), ConnectionProviderState::connect, key);
    for (auto _ : state) {
        ChangeLocationDialog *d = scene->open();
        benchmark::DoNotOptimize(d);
        state.PauseTiming();
        if (d->list()->rows()->rowCount() != kEntries + 1)
            state.SkipWithError("rows missing");
        scene->close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPicker)->Arg(1)->Arg(0)->ArgName("measured")->Unit(benchmark::kMillisecond);

void BM_PingNotification(benchmark::State &state)
{
    const bool searching = state.range(0) != 0;
    const VpnKeyPtr key = bigKey(true);
    ConnectionProvider &c = scene->states.connection();
    TestPeer::setConnection(c, ConnectionProviderState::connect, key);
    ChangeLocationDialog *d = scene->open();
    if (searching)
        d->searchField()->edit()->setText(QStringLiteral("germ"));
    int round = 0;
    for (auto _ : state) {
        ++round;
        // What a ping read does: new latencies, the list sorted by latency in place, a notify.
        for (size_t i = 0; i < key->vlessStatics.size(); ++i)
            key->vlessStatics[i]->ping = 30 + int((i * 37 + size_t(round) * 101) % 400);
        std::stable_sort(key->vlessStatics.begin(), key->vlessStatics.end(),
                         [](const VlessStaticPtr &a, const VlessStaticPtr &b) { return *a->ping < *b->ping; });
        emit c.changed();
        scene->window.repaint();
    }
    scene->close();
}
BENCHMARK(BM_PingNotification)->Arg(0)->Arg(1)->ArgName("searching")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::useHome(home.path());
    QApplication app(argc, argv);
    QDir::setCurrent(QStringLiteral(TOVRA_RUN_DIR)); // assets/ of the run folder
    ensureFontsLoaded();
    Scene s;
    scene = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scene = nullptr;
    return 0;
}
