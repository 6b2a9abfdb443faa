// A subscription of 10,000 links pasted into the add-key page must not freeze
// the window. The client's window (offscreen, at its real size) opens the page
// with its "+" button, as a user does; the paste control is pressed with the
// subscription on the clipboard. Counter max_gap_ms: the longest interval
// between turns of the event loop (EventLoopGaps) from the press until the
// page has painted the key as recognised; target <= 50 ms. The save's own gap
// is measured by bench_add_key (BM_SaveGap).
//
// Run from the build folder: ./bench/bench_key_page
#include "bench_support.h"
#include "event_loop_gaps.h"

#include "ui_support.h"

#include "state/state_objects.h"
#include "keys/vpn_keys_provider.h"
#include "ui/navigator.h"
#include "ui/pages/key_page.h"
#include "ui/widgets/long_text_field.h"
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

// Turns the event loop until `done` holds (or 20 s have passed).
template <typename F> bool spinUntil(F done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void BM_PasteGap(benchmark::State &state)
{
    // The client's window, as the screen tests make it.
    test::UiWindow ui;
    StateObjects &states = ui.states;
    if (!spinUntil([&] { return states.vpnKeys().isLoaded(); })) {
        state.SkipWithError("the stored keys were not read");
        return;
    }
    Navigator &nav = ui.nav();
    auto *add = ui.find(QStringLiteral("addKeyButton"));
    const QString text = subscription(int(state.range(0)));
    EventLoopGaps gaps;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTest::mouseClick(add, Qt::LeftButton);
        auto *page = qobject_cast<KeyPageNew *>(nav.topWidget());
        // The first frame, and the title filled after it.
        if (!page || !spinUntil([&] { return !page->titleField()->text().isEmpty(); })) {
            state.SkipWithError("the add-key page did not open");
            break;
        }
        QTest::qWait(20);
        QGuiApplication::clipboard()->setText(text);
        state.ResumeTiming();
        gaps.start();
        QTest::keyClick(page->pasteButton(), Qt::Key_Space);
        spinUntil([&] { return page->isValid() && !page->isValidating(); });
        // The recognised key painted.
        QTest::qWait(20);
        gaps.stop();
        state.PauseTiming();
        if (!page->isValid() || page->keyText() != text) {
            state.SkipWithError("the pasted subscription was not recognised");
            break;
        }
        worst = std::max(worst, gaps.longestGapMs());
        state.counters["pasted_chars"] = double(text.size());
        state.counters["field_chars"] = double(page->keyField()->text().size());
        state.counters["entries"] = double(page->parsedKey()->vlessStatics.size());
        nav.pop();
        spinUntil([&] { return nav.depth() == 1; });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
