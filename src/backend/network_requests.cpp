#include "network_requests.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QNetworkReply>
#include <QThread>

#include <utility>

namespace tovra {

NetworkRequests::NetworkRequests() = default;

NetworkRequests::~NetworkRequests()
{
    // A registry that is gone counts as closed: the requests still waiting
    // for their release resume and are refused, instead of waiting forever.
    m_closing = true;
    release();
}

void NetworkRequests::track(QNetworkReply *reply)
{
    if (!reply)
        return;
    m_replies << reply;
    // The connection goes with the registry.
    connect(reply, &QObject::destroyed, this, [this, reply] { m_replies.removeOne(reply); });
    if (m_closing && reply->isRunning())
        reply->abort();
}

void NetworkRequests::release()
{
    m_held = false;
    const QList<std::coroutine_handle<>> waiting = std::exchange(m_waiting, {});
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
    m_closing = true;
    release();
    // Aborting resumes waiting coroutines, which may drop other replies:
    // work on a copy and check each one again.
    const QList<QNetworkReply *> now = m_replies;
    for (QNetworkReply *reply : now) {
        if (m_replies.contains(reply) && reply->isRunning())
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
    while ((!m_replies.isEmpty() || turns < 3) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
        ++turns;
    }
    return m_replies.isEmpty();
}

} // namespace tovra
