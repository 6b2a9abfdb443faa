#pragma once

#include <coroutine>

class QNetworkReply;

namespace tovra {

// Every HTTP request of the client in one place, so that the end of the
// process can stop them: a reply still running when the process ends keeps
// its client's network thread alive into the TLS library's clean-up.
class NetworkRequests {
public:
    // Follows `reply` until it is destroyed; aborts it at once when the
    // process is already closing.
    static void track(QNetworkReply *reply);
    // The replies that exist now.
    static int inFlight();

    // From now on no request starts (each fails as a transport failure), and
    // every reply in flight is aborted, which lets the coroutines waiting for
    // them end and drop their clients.
    static void closeAll();
    static bool isClosing();

    // The end of the process: closeAll(), then the event loop runs until
    // every reply and the coroutines that held them are gone, at most
    // `maxWaitMs`. True when nothing was left.
    static bool drain(int maxWaitMs = 3000);

    // Start-up: requests wait until release() (the window's first frame is
    // painted), so that setting up TLS does not delay it. They then start in
    // the order they were made. closeAll() releases them too (they fail).
    static void hold();
    static void release();
    static bool isHeld();
    // co_await NetworkRequests::released(): at once unless held.
    struct Released {
        bool await_ready() const noexcept { return !isHeld(); }
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}
    };
    static Released released() { return {}; }

    static void resetForTesting();
};

} // namespace tovra
