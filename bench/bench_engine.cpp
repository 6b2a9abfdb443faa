// Speed of the connection engine: the Xray core's configuration for a large
// key, and sing-box's TUN configuration.
#include "engine/get_config.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tovra;

namespace {

// A key of n entries mixing the transports and securities the builder knows.
VpnKeyNew largeKey(int n)
{
    static const char *countries[] = {"Germany", "Netherlands", "Russia", "Finland", "USA", "Ukraine"};
    VpnKeyNew key;
    key.id = QStringLiteral("6f1c2b3a-1111-4222-8333-444444444444");
    key.title = QStringLiteral("Bench");
    for (int i = 0; i < n; ++i) {
        auto e = std::make_shared<VlessStaticNew>();
        e->tag = QStringLiteral("%1-aaaa-4bbb-8ccc-dddddddddddd").arg(10000000 + i);
        e->title = QStringLiteral("%1 %2").arg(QLatin1String(countries[i % 6])).arg(i);
        e->address = QStringLiteral("node%1.example.net").arg(i);
        e->port = 443;
        e->uuid = QStringLiteral("%1-1111-4222-8333-444444444444").arg(20000000 + i);
        e->sni = QStringLiteral("cdn%1.example.com").arg(i);
        e->fingerprint = QStringLiteral("chrome");
        switch (i % 3) {
        case 0:
            e->security = QStringLiteral("reality");
            e->publicKey = QStringLiteral("Z3nUf9lD0xA2kq8s1bLkqH0m5P6iYQv7wR3tJcE4nFo");
            e->shortId = QStringLiteral("6ba85179e30d4fc2");
            e->flow = QStringLiteral("xtls-rprx-vision");
            e->type = QStringLiteral("tcp");
            e->muxConcurrency = 8;
            e->fragmentParams = FragmentParams{QStringLiteral("tlshello"), QStringLiteral("100-200"), QStringLiteral("10-20")};
            break;
        case 1:
            e->security = QStringLiteral("tls");
            e->type = QStringLiteral("ws");
            e->wsParams = WsParams{QStringLiteral("/ws"), QStringLiteral("cdn.example.com")};
            e->alpn = QStringList{QStringLiteral("h2"), QStringLiteral("http/1.1")};
            break;
        default:
            e->security = QStringLiteral("reality");
            e->publicKey = QStringLiteral("Z3nUf9lD0xA2kq8s1bLkqH0m5P6iYQv7wR3tJcE4nFo");
            e->type = QStringLiteral("xhttp");
            e->xhttpParams = XhttpParams{QStringLiteral("auto"), QStringLiteral("/api/v2")};
            break;
        }
        key.vlessStatics.push_back(std::move(e));
    }
    return key;
}

void BM_XrayVless(benchmark::State &state)
{
    const VpnKeyNew key = largeKey(int(state.range(0)));
    qsizetype bytes = 0;
    for (auto _ : state) {
        Result<QString> doc =
            GetConfig::xrayVless(key, 13100, 13200, false, QStringLiteral("http://www.example.com/generate_204"));
        bytes = doc.value().size();
        benchmark::DoNotOptimize(doc);
    }
    state.counters["chars"] = double(bytes);
}
BENCHMARK(BM_XrayVless)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SingBoxTun(benchmark::State &state)
{
    for (auto _ : state) {
        Result<QString> doc = GetConfig::singBoxTun(13100, 13456);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_SingBoxTun)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
