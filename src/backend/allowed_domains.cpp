#include "allowed_domains.h"

#include "backend/api.h"
#include "core/debug.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace tovra {

AllowedDomains::AllowedDomains(Settings settings, QObject *parent) : QObject(parent), m_settings(std::move(settings)) {}

AllowedDomains::~AllowedDomains() = default;

std::optional<QStringList> AllowedDomains::readAnswer(const HttpResponse &response)
{
    if (response.statusCode != 200 || !response.data.isObject())
        return std::nullopt;
    const QJsonValue domains = response.data.toObject().value(QLatin1String("domains"));
    if (!domains.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &v : domains.toArray()) {
        if (!v.isString())
            return std::nullopt;
        QString d = v.toString();
        d.removeIf([](QChar c) { return c.isSpace(); });
        out << d;
    }
    return out;
}

QCoro::Task<> AllowedDomains::_getAllowedDomains(std::chrono::milliseconds attemptLimit, NetworkRequestsRef requests)
{
    QPointer<AllowedDomains> self(this);
    try {
        const std::optional<HttpResponse> response = co_await Api::getAllowedDomains(m_settings, attemptLimit, requests);
        if (!self)
            co_return;
        const std::optional<QStringList> list = response ? readAnswer(*response) : std::nullopt;
        if (!list) {
            m_domains.clear();
            co_return;
        }
        m_domains = *list;
        TDEBUG() << "domains test: [" << quoteOutside(list->join(QStringLiteral(", "))) << "]";
    } catch (...) {
        if (self)
            m_domains.clear();
    }
}

bool AllowedDomains::start(std::chrono::milliseconds period, std::chrono::milliseconds attemptLimit, NetworkRequestsRef requests)
{
    if (m_timer)
        return false;
    auto *timer = new QTimer(this);
    timer->setInterval(period);
    connect(timer, &QTimer::timeout, this, [this, attemptLimit, requests] { _getAllowedDomains(attemptLimit, requests); });
    m_timer = timer;
    _getAllowedDomains(attemptLimit, requests);
    timer->start();
    return true;
}

QCoro::Task<> AllowedDomains::refresh(std::chrono::milliseconds attemptLimit, NetworkRequestsRef requests)
{
    return _getAllowedDomains(attemptLimit, requests);
}

QTimer *AllowedDomains::refreshTimer() const
{
    return m_timer;
}

} // namespace tovra
