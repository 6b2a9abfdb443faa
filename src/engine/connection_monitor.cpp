#include "connection_monitor.h"

#include "backend/http_request.h"
#include "backend/network_requests.h"
#include "core/debug.h"
#include "engine/connection_provider.h"
#include "engine/xray_channel.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>

namespace tovra {

namespace {

constexpr int kPingFailed = VlessStaticNew::kPingFailed;

} // namespace

ConnectionMonitor::ConnectionMonitor(ConnectionProvider &provider) : m_provider(provider)
{
    m_timer.setInterval(provider.options().refreshInterval);
    QObject::connect(&m_timer, &QTimer::timeout, this, &ConnectionMonitor::refreshNow);
}

void ConnectionMonitor::refreshNow()
{
    checkConnection();
    getCurrentVlessStatic();
    getPings();
}

QCoro::Task<> ConnectionMonitor::checkConnection()
{
    QPointer<ConnectionMonitor> self(this);
    ConnectionProvider &p = m_provider;
    if (p.m_state != ConnectionProviderState::connect) {
        p.m_isConnectionWorking = false;
        emit p.changed();
        co_return;
    }

    const QString url = p.m_options.probeUrl;
    const std::chrono::milliseconds limit = p.m_options.probeTimeout;
    QNetworkAccessManager client; // fresh, and never through a proxy
    client.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    BodyReader::prepareForBodyReader(request);
    const NetworkRequestsRef requests = p.m_options.requests;
    if (requests.isClosing())
        co_return;
    std::unique_ptr<QNetworkReply> reply(client.get(request));
    // The probe wants a 204 without a body; a body is never kept whole.
    auto *reader = new BodyReader(reply.get(), HttpLimits::kMaxAnswerBytes);
    requests.track(reply.get());
    const bool finished = co_await qCoro(reply.get()).waitForFinished(limit);
    if (!self)
        co_return;

    QString error;
    int status = 0;
    if (!finished) {
        reply->abort();
        error = QStringLiteral("no answer within %1 ms").arg(limit.count());
    } else {
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reader->failed())
            error = reader->failureText();
        else if (reply->error() != QNetworkReply::NoError)
            error = quoteOutside(reply->errorString());
    }
    if (!error.isNull()) {
        p.m_isConnectionWorking = false;
        TDEBUG() << "ERROR _checkConnection: " << error;
    } else {
        p.m_isConnectionWorking = status == 204;
    }
    emit p.changed();
}

QCoro::Task<> ConnectionMonitor::getPings()
{
    QPointer<ConnectionMonitor> self(this);
    ConnectionProvider &p = m_provider;
    if (!p._connected()) {
        if (p.m_currentKey) {
            for (const VlessStaticPtr &entry : p.m_currentKey->vlessStatics)
                entry->ping.reset();
        }
        co_return;
    }

    const Result<XrayChannel::OutboundStatusReply> answer = co_await p.m_channel->getOutboundStatus();
    if (!self)
        co_return;
    if (answer) {
        for (const XrayOutboundStatus &status : answer.value().statuses) {
            if (!p.m_currentKey)
                continue; // disconnected while the answer was on its way
            const QString &tag = status.outboundTag;
            const auto &entries = p.m_currentKey->vlessStatics;
            const auto it =
                std::find_if(entries.begin(), entries.end(), [&tag](const VlessStaticPtr &e) { return e->tag == tag; });
            if (it == entries.end())
                break; // a status of no entry ends the walk
            const qint64 delay = status.delay;
            (*it)->ping = delay == kPingFailed ? kPingFailed : int(delay / 2);
        }
    }

    if (p.m_sortType == VlessSortType::byPing)
        p._sortLocationsByType();
    else
        emit p.changed();
}

QCoro::Task<> ConnectionMonitor::getCurrentVlessStatic()
{
    QPointer<ConnectionMonitor> self(this);
    ConnectionProvider &p = m_provider;
    if (!p._connected()) {
        if (p.m_currentKey) {
            p.m_currentKey->currentVlessStatic.reset();
            p.m_currentKey->autoVlessStatic.reset();
        }
        co_return;
    }

    const Result<XrayChannel::BalancerInfoReply> answer = co_await p.m_channel->getBalancerInfo(ConnectionProvider::kBalancerTag);
    if (!self)
        co_return;

    const auto findEntry = [&p](const QString &tag) -> VlessStaticPtr {
        if (!p.m_currentKey)
            return nullptr;
        for (const VlessStaticPtr &e : p.m_currentKey->vlessStatics) {
            if (e->tag == tag)
                return e;
        }
        return nullptr;
    };

    QString error;
    if (!answer) {
        error = answer.error();
    } else {
        const auto &info = answer.value();
        TDEBUG() << "balancerInfo: " << quoteOutside(info.debugText);
        // The principal target list as text, brackets removed: one tag gives that tag.
        QString principal = QLatin1Char('[') + info.principalTargets.join(QStringLiteral(", ")) + QLatin1Char(']');
        principal.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        if (const VlessStaticPtr automatic = findEntry(principal); automatic && p.m_currentKey)
            p.m_currentKey->autoVlessStatic = automatic;

        const QString &pinned = info.overrideTarget;
        if (pinned.isEmpty()) {
            if (p.m_currentKey)
                p.m_currentKey->currentVlessStatic.reset();
        } else if (const VlessStaticPtr entry = findEntry(pinned)) {
            p.m_currentKey->currentVlessStatic = entry;
        } else {
            error = QStringLiteral("the pinned target matches no server of the key");
        }
    }
    if (!error.isNull()) {
        TDEBUG() << "_getCurrentVlessStatic ERROR: " << error;
        if (p.m_currentKey) {
            p.m_currentKey->currentVlessStatic.reset();
            p.m_currentKey->autoVlessStatic.reset();
        }
    }
    const VlessStaticPtr pinnedEntry = p.m_currentKey ? p.m_currentKey->currentVlessStatic : nullptr;
    TDEBUG() << "_getCurrentVlessStatic _currentKey?.currentVlessStatic?.title: "
             << (pinnedEntry ? pinnedEntry->title : QStringLiteral("null"));
    if (p.m_state == ConnectionProviderState::connect)
        emit p.changed();
}

} // namespace tovra
