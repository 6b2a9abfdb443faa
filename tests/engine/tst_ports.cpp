// Local ports for a connection, and the owner-only configuration files.

#include "engine_test_util.h"
#include "test_support.h"

#include "engine/config_file.h"
#include "engine/utils.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <memory>
#include <vector>

using namespace tovra;
using tovra::test::await;

namespace {

// Holds a listening socket on a free port of the range, as another program would.
std::unique_ptr<QTcpServer> occupyPortInRange(const QList<int> &avoid = {})
{
    for (int port = utils::kPortRangeStart + 500; port < utils::kPortRangeStart + utils::kPortRangeSize; ++port) {
        if (avoid.contains(port))
            continue;
        auto server = std::make_unique<QTcpServer>();
        if (server->listen(QHostAddress(QHostAddress::LocalHost), quint16(port)))
            return server;
    }
    return nullptr;
}

int freePortInRange(const QList<int> &avoid)
{
    for (int port = utils::kPortRangeStart; port < utils::kPortRangeStart + utils::kPortRangeSize; ++port)
        if (!avoid.contains(port) && utils::isPortFree(port))
            return port;
    return 0;
}

// A draw that replays the given ports, then fails the test if asked again.
std::function<int()> replay(std::vector<int> ports, int *calls)
{
    auto queue = std::make_shared<std::deque<int>>(ports.begin(), ports.end());
    return [queue, calls] {
        ++*calls;
        if (queue->empty())
            return -1;
        const int p = queue->front();
        queue->pop_front();
        return p;
    };
}

} // namespace

class TstPorts : public QObject {
    Q_OBJECT

private slots:
    void drawCoversTheWholeRangeAndNothingElse()
    {
        int low = 1 << 30, high = 0;
        for (int i = 0; i < 50000; ++i) {
            const int p = utils::drawPort();
            QVERIFY2(p >= 13000 && p <= 14000, qPrintable(QString::number(p)));
            low = std::min(low, p);
            high = std::max(high, p);
        }
        // 50000 uniform draws over 1001 values reach both ends (missing one: ~1e-21).
        QCOMPARE(low, 13000);
        QCOMPARE(high, 14000);
    }

    void portsAreFreeAndInRange()
    {
        for (int i = 0; i < 200; ++i) {
            const Result<int> r = await(utils::getRandomPort());
            QVERIFY(r.ok());
            QVERIFY(r.value() >= 13000 && r.value() <= 14000);
            QVERIFY(utils::isPortFree(r.value()));
        }
    }

    // The probe of a core's port tells a listening port from a refused one
    // by the socket's own answer, not by waiting out its limit.
    void probeTellsListeningFromRefused()
    {
        using namespace std::chrono_literals;
        const auto busy = occupyPortInRange();
        QVERIFY(busy);
        const Status listening = await(utils::probeListening(busy->serverPort(), 20000ms));
        QVERIFY2(listening.ok(), qPrintable(listening.error()));

        const int closed = freePortInRange({});
        QVERIFY(closed);
        const Status refused = await(utils::probeListening(closed, 20000ms));
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error().contains(QLatin1String("refused"), Qt::CaseInsensitive), qPrintable(refused.error()));
    }

    void busyPortIsNeverReturned()
    {
        const auto busy = occupyPortInRange();
        QVERIFY(busy);
        const int busyPort = busy->serverPort();
        QVERIFY(!utils::isPortFree(busyPort));
        const int freePort = freePortInRange({busyPort});
        QVERIFY(freePort);

        int calls = 0;
        const Result<int> r = await(utils::getRandomPort({}, replay({busyPort, busyPort, freePort}, &calls)));
        QVERIFY(r.ok());
        QCOMPARE(r.value(), freePort);
        QCOMPARE(calls, 3);
    }

    void portsOfOneConnectAreDistinct()
    {
        // The draw repeats the API port: the inbound port is drawn again.
        const int first = freePortInRange({});
        const int second = freePortInRange({first});
        int calls = 0;
        const Result<int> api = await(utils::getRandomPort({}, replay({first}, &calls)));
        QVERIFY(api.ok());
        const Result<int> inbound = await(utils::getRandomPort({api.value()}, replay({first, first, second}, &calls)));
        QVERIFY(inbound.ok());
        QCOMPARE(inbound.value(), second);

        // With real draws, three ports of one connect never coincide.
        for (int round = 0; round < 100; ++round) {
            QList<int> taken;
            for (int i = 0; i < 3; ++i) {
                const Result<int> r = await(utils::getRandomPort(taken));
                QVERIFY(r.ok());
                QVERIFY(!taken.contains(r.value()));
                taken << r.value();
            }
        }
    }

    void givesUpWhenNoDrawSucceeds()
    {
        const auto busy = occupyPortInRange();
        QVERIFY(busy);
        const int busyPort = busy->serverPort();
        int calls = 0;
        const Result<int> r = await(utils::getRandomPort({}, [&calls, busyPort] {
            ++calls;
            return busyPort;
        }));
        QVERIFY(!r.ok());
        QCOMPARE(calls, utils::kMaxPortDraws);
        QVERIFY(r.error().contains(QLatin1String("13000")));
    }

    void configFilesAreOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("xrayconfig.json"));
        const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

        QVERIFY(writeConfigFile(path, QStringLiteral(R"({"keyID":"ключ"})")).ok());
        QCOMPARE(QFile(path).permissions(), ownerOnly);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral(R"({"keyID":"ключ"})"));
        f.close();

        // A file left readable by others is replaced whole and restricted.
        QVERIFY(QFile::setPermissions(path, ownerOnly | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(writeConfigFile(path, QStringLiteral("{}")).ok());
        QCOMPARE(QFile(path).permissions(), ownerOnly);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("{}"));
        f.close();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("xrayconfig.json")});

        // A folder that does not exist: an error naming the file.
        const Status missing = writeConfigFile(dir.filePath(QStringLiteral("nope/singconfig.json")), QStringLiteral("{}"));
        QVERIFY(!missing.ok());
        QVERIFY(missing.error().contains(QLatin1String("singconfig.json")));
    }
};

TOVRA_TEST_MAIN(TstPorts)
#include "tst_ports.moc"
