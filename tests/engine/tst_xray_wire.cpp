// The Xray API on the wire, written out by hand: the full gRPC method names
// and the field numbers of the messages the client reads and writes. The
// client and the stand-in core compile the same proto files, so a wrong
// package or field number there would pass between them; here the bytes come
// from this file alone, as the real core sends and expects them.

#include "standin_core.h"
#include "engine_test_util.h"
#include "test_support.h"

#include "core/settings.h"
#include "engine/config_file.h"
#include "engine/get_config.h"
#include "engine/utils.h"
#include "engine/xray_api.h"
#include "engine/xray_api_loader.h"
#include "engine/xray_channel.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <QtTest>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace tovra;

namespace {

const std::string kStatusMethod = "/xray.core.app.observatory.command.ObservatoryService/GetOutboundStatus";
const std::string kBalancerMethod = "/xray.app.router.command.RoutingService/GetBalancerInfo";
const std::string kOverrideMethod = "/xray.app.router.command.RoutingService/OverrideBalancerTarget";

// ---- Protocol buffers wire format, by hand ----

std::string varint(uint64_t v)
{
    std::string out;
    do {
        unsigned char b = v & 0x7f;
        v >>= 7;
        if (v)
            b |= 0x80;
        out += char(b);
    } while (v);
    return out;
}
std::string varintField(int field, uint64_t v)
{
    return varint(uint64_t(field) << 3 | 0) + varint(v);
}
std::string bytesField(int field, const std::string &bytes)
{
    return varint(uint64_t(field) << 3 | 2) + varint(bytes.size()) + bytes;
}

// Fields of one message: number -> the values (varints as numbers, the rest as bytes).
struct Fields {
    std::multimap<int, uint64_t> numbers;
    std::multimap<int, std::string> bytes;
    bool ok = true;
};
Fields decode(const std::string &data)
{
    Fields f;
    size_t i = 0;
    const auto readVarint = [&](uint64_t *v) {
        *v = 0;
        for (int shift = 0; i < data.size() && shift < 64; shift += 7) {
            const unsigned char b = data[i++];
            *v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    };
    while (i < data.size()) {
        uint64_t key = 0;
        if (!readVarint(&key)) {
            f.ok = false;
            break;
        }
        const int field = int(key >> 3);
        if ((key & 7) == 0) {
            uint64_t v = 0;
            f.ok = f.ok && readVarint(&v);
            f.numbers.emplace(field, v);
        } else if ((key & 7) == 2) {
            uint64_t length = 0;
            if (!readVarint(&length) || i + length > data.size()) {
                f.ok = false;
                break;
            }
            f.bytes.emplace(field, data.substr(i, size_t(length)));
            i += size_t(length);
        } else {
            f.ok = false;
            break;
        }
    }
    return f;
}

std::string toString(const grpc::ByteBuffer &buffer)
{
    std::vector<grpc::Slice> slices;
    std::string out;
    if (buffer.Dump(&slices).ok())
        for (const grpc::Slice &s : slices)
            out.append(reinterpret_cast<const char *>(s.begin()), s.size());
    return out;
}

grpc::ByteBuffer toBuffer(const std::string &bytes)
{
    grpc::Slice slice(bytes);
    return grpc::ByteBuffer(&slice, 1);
}

// A gRPC server that knows no proto file: records each call's method and
// request bytes and answers with the bytes scripted for the method.
class RecordingServer : public grpc::CallbackGenericService {
public:
    RecordingServer()
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterCallbackGenericService(this);
        m_server = builder.BuildAndStart();
    }
    ~RecordingServer() override { m_server->Shutdown(); }

    int port() const { return m_port; }
    void script(const std::string &method, const std::string &reply)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies[method] = reply;
    }
    std::vector<std::pair<std::string, std::string>> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    grpc::ServerGenericBidiReactor *CreateReactor(grpc::GenericCallbackServerContext *context) override
    {
        class Call : public grpc::ServerGenericBidiReactor {
        public:
            Call(RecordingServer *owner, std::string method) : m_owner(owner), m_method(std::move(method)) { StartRead(&m_in); }
            void OnReadDone(bool ok) override
            {
                if (!ok) {
                    Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
                    return;
                }
                std::string reply;
                bool known = false;
                {
                    std::lock_guard<std::mutex> lock(m_owner->m_mutex);
                    m_owner->m_calls.emplace_back(m_method, toString(m_in));
                    auto it = m_owner->m_replies.find(m_method);
                    known = it != m_owner->m_replies.end();
                    if (known)
                        reply = it->second;
                }
                if (!known) {
                    Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method"));
                    return;
                }
                m_out = toBuffer(reply);
                StartWriteAndFinish(&m_out, grpc::WriteOptions(), grpc::Status::OK);
            }
            void OnDone() override { delete this; }

        private:
            RecordingServer *m_owner;
            std::string m_method;
            grpc::ByteBuffer m_in;
            grpc::ByteBuffer m_out;
        };
        return new Call(this, context->method());
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_replies;
    std::vector<std::pair<std::string, std::string>> m_calls;
    std::unique_ptr<grpc::Server> m_server;
    int m_port = 0;
};

// One unary call by method name with raw bytes, as a peer without the proto
// files makes it.
grpc::Status rawCall(int port, const std::string &method, const std::string &request, std::string *reply)
{
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    grpc::GenericStub stub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    const grpc::ByteBuffer in = toBuffer(request);
    grpc::ByteBuffer out;
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    grpc::Status status;
    stub.UnaryCall(&context, method, grpc::StubOptions(), &in, &out, [&](grpc::Status s) {
        std::lock_guard<std::mutex> lock(m);
        status = std::move(s);
        finished = true;
        done.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    done.wait(lock, [&] { return finished; });
    *reply = toString(out);
    return status;
}

} // namespace

class TstXrayWire : public QObject {
    Q_OBJECT

private slots:
    void clientSpeaksTheCoresWire()
    {
        RecordingServer server;
        // GetOutboundStatusResponse { status(1): ObservationResult { status(1): OutboundStatus {
        //   alive(1) delay(2) last_error_reason(3) outbound_tag(4) last_seen_time(5) last_try_time(6) } } }
        const std::string alive = varintField(1, 1) + varintField(2, 123) + bytesField(4, "tag-a") + varintField(5, 1700000000) +
                                  varintField(6, 1700000001);
        const std::string dead = varintField(2, 99999999) + bytesField(3, "timeout") + bytesField(4, "tag-b");
        server.script(kStatusMethod, bytesField(1, bytesField(1, alive) + bytesField(1, dead)));
        // GetBalancerInfoResponse { balancer(1): BalancerMsg { override(5): OverrideInfo { target(2) },
        //   principle_target(6): PrincipleTargetInfo { tag(1) repeated } } }
        server.script(kBalancerMethod, bytesField(1, bytesField(5, bytesField(2, "pinned")) +
                                                         bytesField(6, bytesField(1, "tag-a") + bytesField(1, "tag-c"))));
        server.script(kOverrideMethod, std::string());

        auto channel = XrayChannel::create(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(channel.ok());
        const auto status = test::await(channel.value()->getOutboundStatus());
        QVERIFY2(status.ok(), qPrintable(status.error()));
        QCOMPARE(status.value().statuses.size(), 2);
        const XrayOutboundStatus &a = status.value().statuses.at(0);
        QVERIFY(a.alive);
        QCOMPARE(a.delay, 123);
        QCOMPARE(a.outboundTag, QStringLiteral("tag-a"));
        QCOMPARE(a.lastSeenTime, 1700000000);
        QCOMPARE(a.lastTryTime, 1700000001);
        const XrayOutboundStatus &b = status.value().statuses.at(1);
        QVERIFY(!b.alive);
        QCOMPARE(b.delay, 99999999);
        QCOMPARE(b.lastErrorReason, QStringLiteral("timeout"));
        QCOMPARE(b.outboundTag, QStringLiteral("tag-b"));

        const auto info = test::await(channel.value()->getBalancerInfo(QStringLiteral("auto-leastping")));
        QVERIFY2(info.ok(), qPrintable(info.error()));
        QCOMPARE(info.value().overrideTarget, QStringLiteral("pinned"));
        QCOMPARE(info.value().principalTargets, QStringList({QStringLiteral("tag-a"), QStringLiteral("tag-c")}));
        QVERIFY2(info.value().debugText.contains(QLatin1String("pinned")), qPrintable(info.value().debugText));

        const auto pinned =
            test::await(channel.value()->overrideBalancerTarget(QStringLiteral("auto-leastping"), QStringLiteral("tag-c")));
        QVERIFY2(pinned.ok(), qPrintable(pinned.error()));

        // What the client sent: the full method names and request fields.
        const auto calls = server.calls();
        QCOMPARE(int(calls.size()), 3);
        QCOMPARE(calls[0].first, kStatusMethod);
        QCOMPARE(calls[0].second, std::string()); // GetOutboundStatusRequest is empty
        QCOMPARE(calls[1].first, kBalancerMethod);
        QCOMPARE(calls[1].second, bytesField(1, "auto-leastping")); // tag(1)
        QCOMPARE(calls[2].first, kOverrideMethod);
        QCOMPARE(calls[2].second, bytesField(1, "auto-leastping") + bytesField(2, "tag-c")); // balancerTag(1), target(2)
    }

    // The client carries no gRPC of its own: the API module is loaded on the
    // first channel, and a module that cannot be used is an error result.
    void apiModuleLoadFailuresAreErrors_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/") + xray_api_loader::fileName()
                                 << QStringLiteral("not found in /nonexistent/");
        QTest::newRow("not a library") << QStringLiteral(TOVRA_SOURCE_DIR "/README.md") << QStringLiteral("README.md");
        // A real shared library without the module's entry point: the host library.
        QTest::newRow("no entry point") << QStringLiteral(TOVRA_RUN_DIR "/lib_win/tovravpn.dll")
                                        << QStringLiteral("no entry point " TOVRA_XRAY_API_ENTRY);
        // A bare name is never searched for, not even in the current
        // directory where the real module lies.
        QTest::newRow("bare name in the current directory")
            << xray_api_loader::fileName() << QStringLiteral("not found in ") + xray_api_loader::fileName();
    }
    void apiModuleLoadFailuresAreErrors()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QStringLiteral(TOVRA_RUN_DIR)));
        QVERIFY(QFileInfo::exists(xray_api_loader::fileName()));
        const auto loaded = xray_api_loader::loadFrom({file});
        QDir::setCurrent(before);
        QVERIFY(!loaded);
        QVERIFY2(loaded.error().startsWith(QLatin1String("Xray API module not loaded (")), qPrintable(loaded.error()));
        QVERIFY2(loaded.error().contains(reason), qPrintable(loaded.error()));
    }

    void apiModuleIsFoundAndServes()
    {
        const auto loaded = xray_api_loader::module();
        QVERIFY2(loaded, qPrintable(loaded.error()));
        QCOMPARE(loaded.value()->version, xray_api::kVersion);
        // Again: the same module, kept loaded.
        QCOMPARE(xray_api_loader::module().value(), loaded.value());
        // A port out of range never reaches it.
        QVERIFY(!XrayChannel::create(QStringLiteral("127.0.0.1"), 0));
    }

    void standInCoreSpeaksTheCoresWire()
    {
        test::enterFreshInstallationDir();
        Settings s;
        s.probeUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
        auto entry = std::make_shared<VlessStaticNew>();
        entry->tag = QStringLiteral("tag-a");
        entry->title = QStringLiteral("Finland 1");
        entry->address = QStringLiteral("127.0.0.1");
        entry->port = 9; // nothing answers: a failed probe
        entry->uuid = QStringLiteral("00000000-0000-4000-8000-000000000000");
        entry->sni = QStringLiteral("www.example.com");
        entry->security = QStringLiteral("reality");
        entry->publicKey = QStringLiteral("PK");
        entry->shortId = QStringLiteral("ab");
        entry->fingerprint = QStringLiteral("chrome");
        entry->flow = QStringLiteral("xtls-rprx-vision");
        entry->type = QStringLiteral("tcp");
        VpnKeyNew key;
        key.id = QStringLiteral("key");
        key.vlessStatics = {entry};
        const auto api = test::await(utils::getRandomPort());
        const auto inbound = test::await(utils::getRandomPort({api.value()}));
        QVERIFY(api.ok() && inbound.ok());
        const auto config = GetConfig::xrayVless(key, inbound.value(), api.value(), true, s.probeUrl);
        QVERIFY(config.ok() && writeConfigFile(kXrayConfigPath, config.value()).ok());
        test::StandinCore core(QStringLiteral("xray.exe"), kXrayConfigPath);
        QVERIFY(test::waitForListening(api.value()));

        // Pinned through the routing service, read back by its full name.
        std::string reply;
        grpc::Status st = rawCall(api.value(), kOverrideMethod, bytesField(1, "auto-leastping") + bytesField(2, "tag-a"), &reply);
        QVERIFY2(st.ok(), st.error_message().c_str());
        st = rawCall(api.value(), kBalancerMethod, bytesField(1, "auto-leastping"), &reply);
        QVERIFY2(st.ok(), st.error_message().c_str());
        const Fields response = decode(reply);
        QVERIFY(response.ok && response.bytes.count(1) == 1);
        const Fields balancer = decode(response.bytes.find(1)->second);
        QVERIFY(balancer.ok && balancer.bytes.count(5) == 1);
        const Fields override = decode(balancer.bytes.find(5)->second);
        QCOMPARE(override.bytes.count(2), size_t(1));
        QCOMPARE(override.bytes.find(2)->second, std::string("tag-a"));

        // The observatory's answer, once the first probe is done.
        Fields status;
        (void)QTest::qWaitFor(
            [&] {
                st = rawCall(api.value(), kStatusMethod, std::string(), &reply);
                if (!st.ok())
                    return true;
                const Fields top = decode(reply);
                if (top.bytes.count(1) == 0)
                    return false;
                const Fields result = decode(top.bytes.find(1)->second);
                if (result.bytes.count(1) == 0)
                    return false;
                status = decode(result.bytes.find(1)->second);
                return status.bytes.count(4) != 0;
            },
            30000);
        QVERIFY2(st.ok(), st.error_message().c_str());
        QCOMPARE(status.bytes.count(4), size_t(1)); // the probe's status came
        QCOMPARE(status.bytes.find(4)->second, std::string("tag-a"));
        QCOMPARE(status.numbers.find(2)->second, uint64_t(99999999));                // delay(2) of a failed probe
        QCOMPARE(status.numbers.count(1), size_t(0));                                // alive(1) false: not sent in proto3
        QVERIFY(status.numbers.count(6) == 1 && status.numbers.find(6)->second > 0); // last_try_time(6)

        // A method of another package is unknown to it.
        st = rawCall(api.value(), "/xray.app.observatory.command.ObservatoryService/GetOutboundStatus", std::string(), &reply);
        QCOMPARE(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
        QCOMPARE(core.stop(), 0);
    }
};

TOVRA_TEST_MAIN(TstXrayWire)
#include "tst_xray_wire.moc"
