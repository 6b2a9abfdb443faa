#pragma once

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

    static void resetForTesting();
};

} // namespace tovra
