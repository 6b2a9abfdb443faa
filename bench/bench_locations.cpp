// Speed of the location search: one keystroke's scores and order over a key
// of 2,000 entries (the weighted ratio of the typed text against every title).
#include "keys/location_search.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tovra;

namespace {

std::vector<VlessStaticPtr> makeEntries(int count)
{
    static const char *countries[] = {"Germany", "Netherlands",    "Finland",    "USA",         "Hong Kong",
                                      "Turkey",  "United Kingdom", "Kazakhstan", "Switzerland", "Japan"};
    std::vector<VlessStaticPtr> list;
    for (int i = 0; i < count; ++i) {
        auto e = std::make_shared<VlessStaticNew>();
        e->tag = QStringLiteral("tag-%1").arg(i);
        e->title = QStringLiteral("%1 %2").arg(QLatin1String(countries[i % 10])).arg(i / 10 + 1);
        if (i % 3 == 0)
            e->title += QStringLiteral(" premium");
        list.push_back(e);
    }
    return list;
}

void BM_SearchKeystroke(benchmark::State &state, const char *typed)
{
    const std::vector<VlessStaticPtr> list = makeEntries(2000);
    const QString text = QString::fromUtf8(typed);
    for (auto _ : state) {
        std::vector<LocationMatch> result = searchLocations(list, text);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}

} // namespace

BENCHMARK_CAPTURE(BM_SearchKeystroke, one_letter, "g")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, three_letters, "ger")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, word, "netherlands")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, typo_and_number, "switzerlnd 12")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, two_words, "united kingdom premium")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, cyrillic, "германия")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
