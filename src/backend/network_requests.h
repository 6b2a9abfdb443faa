#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <coroutine>

class QNetworkReply;

namespace tovra {

// The HTTP requests of one run in one place, so that the end of the process
// can stop them: a reply still running when the process ends keeps its
// client's network thread alive into the TLS library's clean-up. The
// composition root (the GUI's registry of state objects, the command-line
// tool's entry, each test) makes one and hands it to what starts requests;
// it must outlive every request it follows.
//
// Where a `NetworkRequests *` may be null, a null one follows nothing: the
// request is not tracked, never held and never refused as closing. Work that
// waits keeps it as a NetworkRequestsRef: a registry that is gone counts as
// closed.
class NetworkRequests : public QObject {
    Q_OBJECT
public:
    NetworkRequests();
    ~NetworkRequests() override;

    // Follows `reply` until it is destroyed; aborts it at once when the
    // registry is already closing.
    void track(QNetworkReply *reply);
    // The replies that exist now.
    int inFlight() const { return int(m_replies.size()); }

    // From now on no request starts (each fails as a transport failure), and
    // every reply in flight is aborted, which lets the coroutines waiting for
    // them end and drop their clients.
    void closeAll();
    bool isClosing() const { return m_closing; }

    // The end of the process: closeAll(), then the event loop runs until
    // every reply and the coroutines that held them are gone, at most
    // `maxWaitMs`. True when nothing was left.
    bool drain(int maxWaitMs = 3000);

    // Start-up: requests wait until release() (the window's first frame is
    // painted), so that setting up TLS does not delay it. They then start in
    // the order they were made. closeAll() releases them too (they fail).
    void hold() { m_held = true; }
    void release();
    bool isHeld() const { return m_held; }
    // co_await requests.released(): at once unless held.
    struct Released {
        NetworkRequests *requests;
        bool await_ready() const noexcept { return !requests->isHeld(); }
        void await_suspend(std::coroutine_handle<> waiter) { requests->m_waiting << waiter; }
        void await_resume() const noexcept {}
    };
    Released released() { return {this}; }

private:
    QList<QNetworkReply *> m_replies;
    bool m_closing = false;
    bool m_held = false;
    QList<std::coroutine_handle<>> m_waiting; // held requests, oldest first
};

// A registry as work that waits holds it. None given: nothing is followed
// and it never closes. Given: closing once the registry closes or is gone.
class NetworkRequestsRef {
public:
    NetworkRequestsRef(NetworkRequests *requests = nullptr) : m_given(requests != nullptr), m_requests(requests) {}

    bool isClosing() const { return m_given && (!m_requests || m_requests->isClosing()); }
    // Follows `reply` while the registry exists.
    void track(QNetworkReply *reply) const
    {
        if (m_requests)
            m_requests->track(reply);
    }
    // The registry while it exists, else null.
    NetworkRequests *get() const { return m_requests.data(); }

private:
    bool m_given;
    QPointer<NetworkRequests> m_requests;
};

} // namespace tovra
