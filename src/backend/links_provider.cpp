#include "links_provider.h"

#include "backend/http_request.h"
#include "core/debug.h"

#include <QJsonObject>
#include <QPointer>

namespace tovra {

const QStringList &LinksProvider::keys()
{
    static const QStringList k{QStringLiteral("bot_link"),       QStringLiteral("email"),      QStringLiteral("support_link"),
                               QStringLiteral("site_link"),      QStringLiteral("login_lk"),   QStringLiteral("tgk_link"),
                               QStringLiteral("privacy_policy"), QStringLiteral("conditions"), QStringLiteral("faq_link"),
                               QStringLiteral("buy_link")};
    return k;
}

QString LinksProvider::defaultValue(int index) const
{
    return m_options.defaultLinks.value(keys().at(index));
}

LinksProvider::LinksProvider(Options options, QObject *parent) : QObject(parent), m_options(options)
{
    for (int i = 0; i < kLinkCount; ++i)
        m_values[i] = defaultValue(i);
    _getLinks();
    m_timer.setInterval(m_options.period);
    connect(&m_timer, &QTimer::timeout, this, [this] { _getLinks(); });
    m_timer.start();
}

QString LinksProvider::link(const QString &key) const
{
    const qsizetype i = keys().indexOf(key);
    return i < 0 ? QString() : m_values[i];
}

void LinksProvider::_resetToDefaults()
{
    for (int i = 0; i < kLinkCount; ++i)
        m_values[i] = defaultValue(i);
    TDEBUG() << "Links reset to default values";
    emit changed();
}

Result<LinksProvider::Answer> LinksProvider::readAnswer(const QJsonValue &data)
{
    if (!data.isObject())
        return Result<Answer>::failure(QStringLiteral("the answer is not a JSON object"));
    const QJsonObject body = data.toObject();
    Answer out;
    for (int i = 0; i < kLinkCount; ++i) {
        const QJsonValue v = body.value(keys().at(i));
        if (v.isString())
            out[i] = v.toString();
        else if (!v.isNull() && !v.isUndefined())
            return Result<Answer>::failure(QStringLiteral("\"%1\" is neither a text nor null").arg(keys().at(i)));
    }
    return Result<Answer>::success(std::move(out));
}

QCoro::Task<> LinksProvider::_getLinks()
{
    QPointer<LinksProvider> self(this);
    try {
        TDEBUG() << "Fetching links from API...";
        const Result<HttpResponse> result =
            co_await callAdmin(m_options.admin, "GET", QStringLiteral("/app_links"), {}, m_options.requestLimit, m_options.requests);
        if (!self)
            co_return;

        QString error;
        if (!result) {
            error = result.error();
        } else if (result.value().statusCode != 200 || !result.value().hasBody()) {
            TDEBUG() << "Failed to fetch links: status " << result.value().statusCode;
            _resetToDefaults();
            co_return;
        } else {
            const Result<Answer> answer = readAnswer(result.value().data);
            if (answer) {
                for (int i = 0; i < kLinkCount; ++i)
                    m_values[i] = answer.value()[i].value_or(defaultValue(i));
                TDEBUG() << "Links updated successfully from API";
                emit changed();
                co_return;
            }
            error = answer.error();
        }
        TDEBUG() << "ERROR: Links._getLinks: " << quoteOutside(error);
        _resetToDefaults();
    } catch (...) {
        if (self) {
            TDEBUG() << "ERROR: Links._getLinks: unexpected failure";
            _resetToDefaults();
        }
    }
}

} // namespace tovra
