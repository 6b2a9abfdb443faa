#include "network_requests.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QList>
#include <QNetworkReply>
#include <QEventLoop>
#include <QThread>

#include <utility>

namespace tovra {

namespace {

struct Registry {
    QList<QNetworkReply *> replies;
    bool closing = false;
    bool held = false;
    QList<std::coroutine_handle<>> waiting; // held requests, oldest first
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

void NetworkRequests::track(QNetworkReply *reply)
{
    if (!reply)
        return;
    registry().replies << reply;
    QObject::connect(reply, &QObject::destroyed, [reply] { registry().replies.removeOne(reply); });
    if (registry().closing && reply->isRunning())
        reply->abort();
}

int NetworkRequests::inFlight()
{
    return int(registry().replies.size());
}

bool NetworkRequests::isClosing()
{
    return registry().closing;
}

void NetworkRequests::hold()
{
    registry().held = true;
}

bool NetworkRequests::isHeld()
{
    return registry().held;
}

void NetworkRequests::Released::await_suspend(std::coroutine_handle<> waiter)
{
    registry().waiting << waiter;
}

void NetworkRequests::release()
{
    Registry &r = registry();
    r.held = false;
    const QList<std::coroutine_handle<>> waiting = std::exchange(r.waiting, {});
    // Through the event loop, in order: the caller is never re-entered.
    for (std::coroutine_handle<> h : waiting) {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [h] { h.resume(); }, Qt::QueuedConnection);
        else
            h.resume();
    }
}

void NetworkRequests::closeAll()
{
    registry().closing = true;
    release();
    // Aborting resumes waiting coroutines, which may drop other replies:
    // work on a copy and check each one again.
    const QList<QNetworkReply *> now = registry().replies;
    for (QNetworkReply *reply : now) {
        if (registry().replies.contains(reply) && reply->isRunning())
            reply->abort();
    }
}

bool NetworkRequests::drain(int maxWaitMs)
{
    closeAll();
    QDeadlineTimer deadline(maxWaitMs);
    // The coroutines resume a turn of the loop after their reply ended, and
    // replies go by deleteLater: a few turns even when none is left.
    // (A nested event loop would return at once once the application has
    // been told to quit: events are processed by hand.)
    int turns = 0;
    while ((!registry().replies.isEmpty() || turns < 3) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
        ++turns;
    }
    return registry().replies.isEmpty();
}

void NetworkRequests::resetForTesting()
{
    registry().closing = false;
    release();
}

} // namespace tovra
