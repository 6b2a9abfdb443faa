#pragma once

// Shared pieces of the back-end tests: a fake service per test function,
// with the client's debug output captured meanwhile.

#include "backend/api.h"
#include "core/settings.h"
#include "debug_capture.h"
#include "fake_service.h"
#include "test_support.h"
#include "ui/await_within.h"

#include <QStringList>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

namespace tovra::test {

// The key-API client's limits shortened for tests (tst_api_limits runs the
// real ones).
inline ApiLimits shortApiLimits()
{
    using namespace std::chrono_literals;
    ApiLimits l;
    l.walkAttempt = 400ms;
    l.send = 400ms;
    l.receive = 400ms;
    l.raceAttempt = 600ms;
    l.race = 600ms;
    return l;
}

// Runs `task` to its end, but waits at most `limit`: its result, or none when
// it was still running. For an ending that must come before a far later event
// (an answer scripted for much later, a limit set far off); the wait is kept
// well short of that event and long enough for any loaded machine.
template <typename T> std::optional<T> finishedWithin(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    return QCoro::waitFor(awaitWithin(std::move(task), limit));
}

// A started fake service whose CA this process trusts; tests hand its
// settings() to the objects they make.
inline std::unique_ptr<fake::FakeService> startService()
{
    auto service = std::make_unique<fake::FakeService>();
    if (!service->start()) {
        qWarning("fake service: %s", qPrintable(service->errorString()));
        return nullptr;
    }
    trustExtraCaFiles(service->settings().extraCaFiles);
    return service;
}

// Base of a test object whose every test function runs against a fresh fake
// service: call startFixture() from init() and endFixture() from cleanup().
class ServiceFixture {
protected:
    std::unique_ptr<fake::FakeService> m_service;
    std::unique_ptr<DebugCapture> m_debug;

    void startFixture()
    {
        m_service = startService();
        QVERIFY(m_service);
        m_debug = std::make_unique<DebugCapture>();
    }
    // Ends both; a test that passed must have sent the service nothing it was
    // not scripted for.
    void endFixture()
    {
        const QStringList unexpected = m_service && !QTest::currentTestFailed() ? m_service->unexpected() : QStringList();
        m_debug.reset();
        m_service.reset();
        QCOMPARE(unexpected, QStringList());
    }
};

} // namespace tovra::test
