// Memory of the back-end client against hostile answers from the fake
// service on loopback: a body that never ends (the SNI walk has no overall
// time limit, so only the body cap ends it) and a 100 MB body. Reported per
// run: the growth of the process's peak resident memory over its resident
// memory before the run, and how much the service sent.
//
// Run from the build folder: ./bench/bench_backend

#include "backend/api.h"
#include "backend/http_request.h"
#include "core/settings.h"
#include "fake_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace tovra;
using namespace tovra::fake;

namespace {

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field)) {
            const QByteArray kb = line.mid(qsizetype(strlen(field)) + 1).trimmed().split(' ').value(0);
            return kb.toDouble() / 1024.0;
        }
    }
    return 0;
}

// Resets the peak so that each run measures its own.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

std::unique_ptr<FakeService> service()
{
    auto s = std::make_unique<FakeService>();
    if (!s->start())
        return nullptr;
    trustExtraCaFiles(s->settings().extraCaFiles);
    return s;
}

// The SNI walk over three mirrors that each send a body without end.
void BM_EndlessBodySniWalk(benchmark::State &state)
{
    auto s = service();
    if (!s) {
        state.SkipWithError("fake service did not start");
        return;
    }
    s->scriptAllMirrors("POST", FakeService::kAllowedSniPath, Reply::endless(200, R"({"snis":[")"));
    Api api(s->settings());
    double growth = 0;
    qint64 sent = 0;
    for (auto _ : state) {
        resetPeak();
        const double before = statusMiB("VmRSS:");
        const qint64 sentBefore = s->endlessBytesSent();
        const std::optional<HttpResponse> answer = QCoro::waitFor(api.getAllowedSni());
        benchmark::DoNotOptimize(answer);
        if (answer)
            state.SkipWithError("an endless body was taken as an answer");
        growth = std::max(growth, statusMiB("VmHWM:") - before);
        sent = s->endlessBytesSent() - sentBefore;
    }
    state.counters["peak_growth_MiB"] = growth;
    state.counters["sent_MiB"] = double(sent) / (1024 * 1024);
}
BENCHMARK(BM_EndlessBodySniWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

// One links request to the admin back-end; true when it gave an answer.
QCoro::Task<bool> adminAnswered(AdminApi admin)
{
    const Result<HttpResponse> answer =
        co_await callAdmin(admin, "GET", QStringLiteral("/app_links"), {}, std::chrono::milliseconds(30000), nullptr);
    co_return bool(answer);
}

// One admin request answered with a 100 MB body (with its Content-Length,
// so the cap ends it at the headers) and without a Content-Length.
void BM_HundredMegabyteAdminAnswer(benchmark::State &state)
{
    auto s = service();
    if (!s) {
        state.SkipWithError("fake service did not start");
        return;
    }
    Reply r = Reply::json(200, "{\"pad\":\"" + QByteArray(100 * 1000 * 1000, 'p') + "\"}");
    r.omitContentLength = state.range(0) == 0;
    // In pieces, so that the service itself holds no second copy.
    r.chunkSize = 64 * 1024;
    s->script("admin", "GET", FakeService::kLinksPath, r);
    double growth = 0;
    for (auto _ : state) {
        resetPeak();
        const double before = statusMiB("VmRSS:");
        if (QCoro::waitFor(adminAnswered(AdminApi::from(s->settings()))))
            state.SkipWithError("a 100 MB body was taken as an answer");
        growth = std::max(growth, statusMiB("VmHWM:") - before);
    }
    state.counters["peak_growth_MiB"] = growth;
}
BENCHMARK(BM_HundredMegabyteAdminAnswer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tovra.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
