#pragma once

#include "backend/network_requests.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QTimer;

namespace tovra {

struct HttpResponse;

// The service's key hosts. A key whose text contains one of them is the
// service's own; an empty list makes every key the service's own.
class AllowedDomains {
public:
    static constexpr std::chrono::milliseconds kRefreshPeriod{60000};
    static constexpr std::chrono::milliseconds kAttemptLimit{10000};

    // The one process-wide list. Replaced by a successful refresh, emptied in
    // place by a failed one.
    static QStringList &domains();

    // Start-up: runs one refresh at once and then one every `period` for the
    // rest of the run. Only the first call does anything (false after it).
    // Each refresh's requests are followed by `requests` (may be null).
    static bool start(std::chrono::milliseconds period = kRefreshPeriod, std::chrono::milliseconds attemptLimit = kAttemptLimit,
                      NetworkRequestsRef requests = {});
    // The periodic timer once started (for tests), else null.
    static QTimer *refreshTimer();

    // One refresh now, besides the periodic ones: a 200 answer whose
    // "domains" is a list of texts becomes the list, every white-space
    // character removed from each element; anything else empties the list.
    static QCoro::Task<> refresh(std::chrono::milliseconds attemptLimit = kAttemptLimit, NetworkRequestsRef requests = {});

    // The list a key-API answer gives: the "domains" member of a 200 answer
    // when it is a list of texts, each without white space; none for an
    // answer of any other shape.
    static std::optional<QStringList> readAnswer(const HttpResponse &response);

private:
    static QCoro::Task<> _getAllowedDomains(std::chrono::milliseconds attemptLimit, NetworkRequestsRef requests);
};

} // namespace tovra
