#include "utils.h"

#include "backend/http_request.h"
#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/dll.h"
#include "core/log.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace tovra::utils {

// ---- Local ports -------------------------------------------------------

int drawPort()
{
    QRandomGenerator generator = QRandomGenerator::securelySeeded();
    return kPortRangeStart + int(generator.bounded(kPortRangeSize));
}

bool isPortFree(int port)
{
    QTcpServer probe;
    const bool free = probe.listen(QHostAddress(QHostAddress::LocalHost), quint16(port));
    probe.close();
    return free;
}

QCoro::Task<Result<int>> getRandomPort(QList<int> taken, std::function<int()> draw)
{
    for (int attempt = 0; attempt < kMaxPortDraws; ++attempt) {
        const int port = draw();
        if (!taken.contains(port) && isPortFree(port))
            co_return Result<int>::success(port);
        // Let the event loop run between attempts: the window never freezes.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    co_return Result<int>::failure(QStringLiteral("no free port on 127.0.0.1 between %1 and %2 after %3 draws")
                                       .arg(kPortRangeStart)
                                       .arg(kPortRangeStart + kPortRangeSize - 1)
                                       .arg(kMaxPortDraws));
}

QCoro::Task<Status> probeListening(int port, std::chrono::milliseconds limit)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    const QDeadlineTimer deadline(limit);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    // Each change of state wakes the wait: connected, or back to unconnected
    // with the socket's error (a refusal comes at once on loopback).
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState &&
           !deadline.hasExpired())
        co_await qCoro(&socket, &QAbstractSocket::stateChanged, std::chrono::milliseconds(deadline.remainingTime()));
    const QAbstractSocket::SocketState state = socket.state();
    const QString error = socket.errorString();
    socket.abort();
    if (state == QAbstractSocket::ConnectedState)
        co_return okStatus();
    if (state == QAbstractSocket::UnconnectedState)
        co_return Status::failure(error);
    co_return Status::failure(QStringLiteral("no connection within %1 ms").arg(limit.count()));
}

// ---- Clash API -----------------------------------------------------------

QCoro::Task<> deleteConnections(std::optional<int> port, std::chrono::milliseconds limit, NetworkRequestsRef requests)
{
    if (!port)
        co_return;
    try {
        QNetworkAccessManager client;
        client.setProxy(QNetworkProxy::NoProxy); // loopback, never through the system proxy
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/connections/").arg(*port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        BodyReader::prepareForBodyReader(request);
        if (requests.isClosing())
            co_return;
        std::unique_ptr<QNetworkReply> reply(client.deleteResource(request));
        auto *reader = new BodyReader(reply.get(), HttpLimits::kMaxAnswerBytes);
        requests.track(reply.get());
        if (!co_await finishWithin(reply.get(), limit)) {
            TDEBUG() << "ERROR deleteConnections: no answer within " << limit.count() << " ms";
            co_return;
        }
        if (reader->failed()) {
            TDEBUG() << "ERROR deleteConnections: " << reader->failureText();
            co_return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            TDEBUG() << "ERROR deleteConnections: " << quoteOutside(reply->errorString());
            co_return;
        }
        TDEBUG() << "deleteConnections STATUS CODE: " << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        TDEBUG() << "deleteConnections RESPONSE: " << quoteOutside(reader->takeBody());
    } catch (const std::exception &e) {
        TDEBUG() << "ERROR deleteConnections: " << e.what();
    }
}

// ---- Firewall rules --------------------------------------------------------

namespace {

struct RuleKind {
    const char *executable; // under lib_win
    const char *errorPrefix;
    Result<QString> (*check)();
    Result<QString> (*remove)();
    Result<QString> (*add)(const QString &path);
};

const RuleKind kSingBox{"sing-box.exe", "Error rule check func: ", &Dll::checkFirewallRule, &Dll::deleteFirewallRule,
                        &Dll::addFirewallRule};
const RuleKind kXray{"xray.exe", "Error xray rule check func: ", &Dll::checkXrayFirewallRule, &Dll::deleteXrayFirewallRule,
                     &Dll::addXrayFirewallRule};

QString check(const RuleKind &kind, const ErrorSink &showError)
{
    const Result<QString> r = kind.check();
    const QString answer = r.ok() ? r.value() : QLatin1String(kind.errorPrefix) + r.error();
    if (answer.contains(QLatin1String("Error")))
        showError(answer);
    return answer;
}

void add(const RuleKind &kind, const ErrorSink &showError)
{
    const QString directory = QDir::currentPath();
    if (directory.isEmpty()) {
        showError(QStringLiteral("Error get current directory (): the working directory cannot be read"));
        return;
    }
    const QString path = QDir::toNativeSeparators(directory + QStringLiteral("/lib_win/") + QLatin1String(kind.executable));
    Log::log(QStringLiteral("CURRENT DIRECTORY: ") + path);
    const Result<QString> r = kind.add(path);
    const QString answer = r.ok() ? r.value() : QLatin1String(kind.errorPrefix) + r.error();
    if (answer.contains(QLatin1String("Error")))
        showError(answer);
}

void renew(const RuleKind &kind, const ErrorSink &showError)
{
    int deletes = 0;
    while (check(kind, showError) == QLatin1String("true")) {
        if (deletes == kMaxRuleDeletes) {
            TDEBUG() << "handleFirewallRules: the rule for " << kind.executable << " still exists after " << deletes
                     << " deletes";
            break;
        }
        kind.remove(); // the answer is not examined; the check tells
        ++deletes;
    }
    add(kind, showError);
}

} // namespace

void debugErrorSink(const QString &text)
{
    TDEBUG() << "Firewall rules: " << text;
}

void handleFirewallRules(const ErrorSink &showError)
{
    renew(kSingBox, showError);
    renew(kXray, showError);
}

QString checkFirewallRule(const ErrorSink &showError)
{
    return check(kSingBox, showError);
}
QString checkXrayFirewallRule(const ErrorSink &showError)
{
    return check(kXray, showError);
}
void addFirewallRule(const ErrorSink &showError)
{
    add(kSingBox, showError);
}
void addXrayFirewallRule(const ErrorSink &showError)
{
    add(kXray, showError);
}

} // namespace tovra::utils
