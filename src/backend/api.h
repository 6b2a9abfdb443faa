#pragma once

#include "backend/http_request.h"
#include "core/settings.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tovra {

// Time limits of the key API's mirror strategies; tests shorten them.
struct ApiLimits {
    std::chrono::milliseconds walkAttempt{10000}; // getAllowedDomains, per mirror
    std::chrono::milliseconds send{5000};         // getAllowedSni, per mirror
    std::chrono::milliseconds receive{10000};     // getAllowedSni, per mirror
    std::chrono::milliseconds raceAttempt{10000}; // QR requests, per mirror
    std::chrono::milliseconds race{10000};        // QR requests, the whole call
};

// The key-API client. Three mirrored base URLs (settings "apiBaseUrls") are
// tried in their order; every HTTP status counts as an answer, only a
// transport failure moves on to the next mirror. One instance lives in the
// application state for the whole run.
class Api {
public:
    using Limits = ApiLimits;

    static inline const QString kAllowedDomainPath = QStringLiteral("/get_allowed_domain/");
    static inline const QString kAllowedSniPath = QStringLiteral("/get_allowed_sni/");
    static inline const QString kNewQrConnectPath = QStringLiteral("/new_qr_connect/");
    static inline const QString kGetQrConnectPath = QStringLiteral("/get_qr_connect/");

    // `settings`: the mirrors ("apiBaseUrls") and the access codes.
    // `requests`: the run's registry of requests, which follows every request
    // of this client (null: none).
    explicit Api(const Settings &settings, Limits limits = Limits(), NetworkRequests *requests = nullptr);
    ~Api();
    Api(const Api &) = delete;
    Api &operator=(const Api &) = delete;

    // {"secret_code": list access code} to each mirror of `settings` in
    // turn, a new client and `attemptLimit` for each attempt, followed by
    // `requests` (may be null). The first answer of any status, or none after
    // the third failure. Failures leave no trace.
    static QCoro::Task<std::optional<HttpResponse>>
    getAllowedDomains(Settings settings, std::chrono::milliseconds attemptLimit = Limits().walkAttempt,
                      NetworkRequestsRef requests = {});

    // {"secret_code": list access code} to each mirror in turn on the
    // long-lived mirror client, with the send and receive limits. Each failed
    // attempt writes "SNIS RESPONSE: <error>" to the debug output.
    QCoro::Task<std::optional<HttpResponse>> getAllowedSni();

    // {"qr_sec": secret, "secret_code": transfer access code} to all three
    // mirrors at once; the first answer of any status wins. None when no
    // mirror answered by the end of the race limit, also when all of them
    // failed earlier. Losing requests run to their end unobserved.
    QCoro::Task<std::optional<HttpResponse>> newQrConnect(QString transferSecret);
    QCoro::Task<std::optional<HttpResponse>> getQrConnect(QString transferSecret);

    // The mirror getAllowedSni is trying (0..2), 3 after the last failure.
    int mirrorIndex() const { return m_mirrorIndex; }
    // The base URL the mirror client points at.
    QString mirrorBaseUrl() const { return m_mirrorBaseUrl; }
    const Limits &limits() const { return m_limits; }
    const NetworkRequestsRef &networkRequests() const { return m_requests; }

    // Base URL followed by the path, the doubled slash where they meet collapsed.
    static QUrl joinUrl(const QString &baseUrl, const QString &path);
    // The POST request of the key API (JSON in and out).
    static QNetworkRequest jsonRequest(const QUrl &url);

private:
    QCoro::Task<std::optional<HttpResponse>> race(QString path, QByteArray body);

    QStringList m_baseUrls;
    QString m_listAccessCode;
    QString m_transferAccessCode;
    std::unique_ptr<QNetworkAccessManager> m_mirrorClient;
    QString m_mirrorBaseUrl;
    int m_mirrorIndex = 0;
    Limits m_limits;
    NetworkRequestsRef m_requests;
};

} // namespace tovra
