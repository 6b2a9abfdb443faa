#include "allowed_snis.h"

#include "backend/api.h"
#include "core/debug.h"
#include "core/log.h"
#include "core/preferences.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace tovra {

AllowedSnis::AllowedSnis(Preferences &preferences, QObject *parent) : QObject(parent), m_preferences(preferences) {}

Result<QStringList> AllowedSnis::readAnswer(const QJsonValue &data)
{
    if (!data.isObject())
        return Result<QStringList>::failure(QStringLiteral("the answer is not a JSON object"));
    const QJsonValue list = data.toObject().value(QLatin1String("snis"));
    if (!list.isArray())
        return Result<QStringList>::failure(QStringLiteral("\"snis\" is %1, not a list")
                                                .arg(list.isUndefined() ? QStringLiteral("missing")
                                                                        : QStringLiteral("of another type")));
    QStringList out;
    for (const QJsonValue &v : list.toArray())
        if (v.isString())
            out << v.toString();
    return Result<QStringList>::success(std::move(out));
}

QCoro::Task<> AllowedSnis::getAllowedSnis(Api *api)
{
    QPointer<AllowedSnis> self(this);
    try {
        const Result<QStringList> saved = m_preferences.readSnis();
        if (!saved) {
            // A damaged stored list: the refresh ends with an empty list.
            TDEBUG() << "Error read SNIs: " << saved.error();
            m_snis.clear();
            co_return;
        }
        m_snis = saved.value();

        const std::optional<HttpResponse> response = co_await api->getAllowedSni();
        if (!self)
            co_return;
        m_snis.clear();
        if (!response || response->statusCode != 200) {
            m_snis = saved.value();
            co_return;
        }

        const Result<QStringList> read = readAnswer(response->data);
        if (!read) {
            Log::log(QStringLiteral("Error parse SNIs: ") + read.error());
            co_return;
        }
        m_snis = read.value();

        if (!m_snis.isEmpty()) {
            const Status written = m_preferences.writeSnis(m_snis);
            if (!written)
                TDEBUG() << "SNIs not saved: " << written.error();
        } else {
            const Result<QStringList> again = m_preferences.readSnis();
            if (!again) {
                Log::log(QStringLiteral("Error parse SNIs: ") + again.error());
                co_return;
            }
            m_snis = again.value();
        }
        emit changed();
    } catch (...) {
        Log::log(QStringLiteral("Error parse SNIs: unexpected failure"));
    }
}

} // namespace tovra
