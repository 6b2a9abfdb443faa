#include "app_version_provider.h"

#include "backend/http_request.h"
#include "core/debug.h"
#include "core/identity.h"
#include "core/preferences.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

namespace tovra {

QCoro::Task<bool> GooglePlayUpdateChecker::check()
{
    co_return false;
}

AppVersionProvider::AppVersionProvider(Preferences &preferences, Options options, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_options(options)
{
    initIsReseiveBetaVersion();
    runChecks();
    m_timer.setInterval(m_options.period);
    connect(&m_timer, &QTimer::timeout, this, [this] { runChecks(); });
    m_timer.start();
}

void AppVersionProvider::runChecks()
{
    checkAppVersion();
    runStoreCheck();
}

QCoro::Task<> AppVersionProvider::runStoreCheck()
{
    QPointer<AppVersionProvider> self(this);
    co_await m_storeChecker.check();
    // The answer comes at once; notify from the event loop so that listeners
    // attached right after creation hear it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (self)
        notify();
}

void AppVersionProvider::notify()
{
    if (!m_disposed)
        emit changed();
}

bool AppVersionProvider::isForbiddenVersion() const
{
    return m_currentRelease && m_newRelease && m_currentRelease->isForbidden && m_newRelease->hasDownloadUrl();
}

bool AppVersionProvider::hasOptionalUpdate() const
{
    if (!m_currentRelease || !m_newRelease)
        return false;
    if (m_newRelease->isStable && m_newRelease->hasDownloadUrl())
        return true;
    return m_isReceiveBeta && m_currentRelease->hasBeta && m_newRelease->isBeta && m_newRelease->hasDownloadUrl();
}

bool AppVersionProvider::hasReverseToStable() const
{
    return m_currentRelease && m_oldRelease && m_currentRelease->isBeta && m_oldRelease->hasDownloadUrl();
}

void AppVersionProvider::changeIsReseiveBetaVersion(bool value)
{
    if (value == m_isReceiveBeta)
        return;
    m_isReceiveBeta = value;
    const Status written = m_preferences.writeIsReceiveBetaVersion(value);
    if (!written)
        TDEBUG() << "Beta choice not saved: " << written.error();
    notify();
}

void AppVersionProvider::initIsReseiveBetaVersion()
{
    m_isReceiveBeta = m_preferences.readIsReceiveBetaVersion();
}

void AppVersionProvider::dispose()
{
    m_disposed = true;
    m_timer.stop();
    disconnect(this, &AppVersionProvider::changed, nullptr, nullptr);
}

QCoro::Task<> AppVersionProvider::checkAppVersion()
{
    QPointer<AppVersionProvider> self(this);
    try {
        nlohmann::ordered_json body;
        body["os"] = "windows";
        body["version"] = kAppVersion;
        body["lang"] = m_preferences.readLocale() == QStringLiteral("English") ? "en" : "ru";

        const Result<HttpResponse> result = co_await callAdmin(m_options.admin, "POST", QStringLiteral("/app_version/check"),
                                                               QByteArray::fromStdString(body.dump()), m_options.requestLimit,
                                                               m_options.requests);
        if (!self)
            co_return;

        QString error;
        if (!result) {
            error = result.error();
        } else {
            const HttpResponse &response = result.value();
            TDEBUG() << "Response.statusCode checkAppVersion: " << response.statusCode;
            TDEBUG() << "Response checkAppVersion: " << quoteOutside(response.rawBody);
            if (response.statusCode == 200) {
                const Result<VersionAnswer> answer = VersionAnswer::fromBody(response.data);
                if (answer) {
                    m_currentRelease = answer.value().current;
                    m_newRelease = answer.value().next;
                    m_oldRelease = answer.value().old;
                } else {
                    error = answer.error();
                }
            }
        }
        if (!error.isEmpty()) {
            TDEBUG() << "ERROR: checkAppVersion: " << quoteOutside(error);
            m_currentRelease.reset();
            m_newRelease.reset();
            m_oldRelease.reset();
        }
        notify();
    } catch (...) {
        if (self) {
            TDEBUG() << "ERROR: checkAppVersion: unexpected failure";
            m_currentRelease.reset();
            m_newRelease.reset();
            m_oldRelease.reset();
            notify();
        }
    }
}

} // namespace tovra
