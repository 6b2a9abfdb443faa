#include "allowed_domains.h"

#include "backend/api.h"
#include "core/debug.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace tovra {

namespace {

QPointer<QTimer> &timerSlot()
{
    static QPointer<QTimer> timer;
    return timer;
}

} // namespace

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

QStringList &AllowedDomains::domains()
{
    static QStringList list;
    return list;
}

QCoro::Task<> AllowedDomains::_getAllowedDomains(std::chrono::milliseconds attemptLimit, NetworkRequestsRef requests)
{
    try {
        const std::optional<HttpResponse> response = co_await Api::getAllowedDomains(attemptLimit, requests);
        const std::optional<QStringList> list = response ? readAnswer(*response) : std::nullopt;
        if (!list) {
            domains().clear();
            co_return;
        }
        domains() = *list;
        TDEBUG() << "domains test: [" << quoteOutside(list->join(QStringLiteral(", "))) << "]";
    } catch (...) {
        domains().clear();
    }
}

bool AllowedDomains::start(std::chrono::milliseconds period, std::chrono::milliseconds attemptLimit, NetworkRequestsRef requests)
{
    if (timerSlot())
        return false;
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(period);
    QObject::connect(timer, &QTimer::timeout, timer, [attemptLimit, requests] { _getAllowedDomains(attemptLimit, requests); });
    timerSlot() = timer;
    _getAllowedDomains(attemptLimit, requests);
    timer->start();
    return true;
}

QCoro::Task<> AllowedDomains::refresh(std::chrono::milliseconds attemptLimit, NetworkRequestsRef requests)
{
    return _getAllowedDomains(attemptLimit, requests);
}

QTimer *AllowedDomains::refreshTimer()
{
    return timerSlot();
}

} // namespace tovra
