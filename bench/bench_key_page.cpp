// A subscription of 10,000 links pasted into the add-key page (in a window of
// the real size, offscreen) must not freeze the window. Counter max_gap_ms:
// the longest interval between turns of the event loop (EventLoopGaps) from
// the paste until the page shows the key as recognised; target <= 50 ms.
// The save's own gap is measured by bench_add_key (BM_SaveGap).
//
// Run from the build folder: ./bench/bench_key_page
#include "bench_support.h"
#include "event_loop_gaps.h"

#include "app/state_objects.h"
#include "keys/vpn_keys_provider.h"
#include "ui/pages/key_page.h"
#include "ui/widgets/paste_button.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tovra;
using tovra::bench::EventLoopGaps;

namespace {

QString subscription(int links)
{
    static const char *countries[] = {"Germany", "Netherlands", "Finland", "USA", "Hong Kong", "Turkey"};
    QStringList lines;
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

void BM_PasteGap(benchmark::State &state)
{
    StateObjects states;
    while (!states.vpnKeys().isLoaded())
        QCoreApplication::processEvents();
    const QString text = subscription(int(state.range(0)));
    EventLoopGaps gaps;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QWidget window;
        window.resize(393, 752);
        auto *page = new KeyPageNew(states, nullptr, &window);
        page->resize(window.size());
        window.show();
        QTest::qWait(50); // first frame and the title filled
        // (Outside a navigator the page keeps its "validating" look: the
        // recognised key is what ends the wait.)
        QGuiApplication::clipboard()->setText(text);
        state.ResumeTiming();
        gaps.start();
        QTest::keyClick(page->pasteButton(), Qt::Key_Space);
        QElapsedTimer t;
        t.start();
        while (!page->parsedKey() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        gaps.stop();
        state.PauseTiming();
        // The field keeps at most maxLength() characters of what was pasted.
        if (!page->isValid() || page->keyField()->text() != text.left(page->keyField()->maxLength())) {
            std::fprintf(stderr, "field %lld chars, valid %d\n", (long long)page->keyField()->text().size(),
                         int(page->isValid()));
            state.SkipWithError("the pasted subscription was not recognised");
            break;
        }
        worst = std::max(worst, gaps.longestGapMs());
        state.counters["pasted_chars"] = double(text.size());
        state.counters["field_chars"] = double(page->keyField()->text().size());
        state.counters["entries"] = double(page->parsedKey()->vlessStatics.size());
        state.ResumeTiming();
    }
    state.counters["max_gap_ms"] = worst;
}
BENCHMARK(BM_PasteGap)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::useHome(home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));
    // An installation folder of its own, with the run folder's images, fonts
    // and native library.
    QTemporaryDir install;
    bench::enterInstallation(install.path(), {"tovravpn.dll"}, true);

    return bench::runBenchmarks(argc, argv);
}
