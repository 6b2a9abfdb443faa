#include "qr_transfer.h"

#include "backend/api.h"
#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/log.h"
#include "keys/vpn_keys_provider.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <charconv>
#include <exception>

namespace tovra {

namespace {

const QString kConnectError = QStringLiteral("newQrConnectError");
const QString kInvalidKey = QStringLiteral("invalidKey");

// The shortest decimal digits that read back as `value`, without exponent.
QString shortestDecimal(double value)
{
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc())
        return QString::number(value, 'g', 17);
    return QString::fromLatin1(buffer, int(end - buffer));
}

// "HTTP 404" or "no answer", for the debug output.
QString answerText(const std::optional<HttpResponse> &answer)
{
    return answer ? statusText(answer->statusCode) : QStringLiteral("no answer");
}

} // namespace

QString transferSecretText(double first, const QDateTime &localTime, double second)
{
    return shortestDecimal(first) + localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + shortestDecimal(second);
}

QString transferSecretDigest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha512).toHex());
}

QString makeTransferSecret()
{
    QRandomGenerator *random = QRandomGenerator::system();
    const double first = random->generateDouble();
    const QDateTime now = QDateTime::currentDateTime();
    const double second = random->generateDouble();
    return transferSecretDigest(transferSecretText(first, now, second));
}

std::optional<QrHandover> readQrHandover(const QJsonValue &body, QString *error)
{
    if (!body.isObject()) {
        *error = QStringLiteral("the answer is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = body.toObject();
    for (const char *name : {"key_value", "key_name"}) {
        if (!o.value(QLatin1String(name)).isString()) {
            *error = QStringLiteral("\"%1\" is missing or not a text").arg(QLatin1String(name));
            return std::nullopt;
        }
    }
    return QrHandover{o.value(QLatin1String("key_value")).toString(), o.value(QLatin1String("key_name")).toString()};
}

QCoro::Task<QrTransferOutcome> runQrTransfer(Api &api, QPointer<VpnKeysProvider> keys, KeySources sources, QString transferSecret,
                                             QrTransferScreen screen, std::chrono::milliseconds pollInterval)
{
    // A client that is ending has left its screens: the state object that
    // owns `api` may be destroyed during any wait from then on, so the
    // transfer ends at the next check instead of using it again. A registry
    // that is gone counts as closed.
    const NetworkRequestsRef requests = api.networkRequests();
    screen.isShown = [requests, shown = std::move(screen.isShown)] { return !requests.isClosing() && shown(); };
    // Every failure that the user is told about closes the screen first.
    const auto fail = [&screen](const QString &textKey) {
        screen.close();
        screen.showError(textKey);
    };
    try {
        // Registration of the secret.
        const std::optional<HttpResponse> registered = co_await api.newQrConnect(transferSecret);
        if (!screen.isShown())
            co_return QrTransferOutcome::abandoned;
        if (!registered || registered->statusCode != 200) {
            TDEBUG() << "QR transfer: registration failed, " << answerText(registered);
            fail(kConnectError);
            co_return QrTransferOutcome::failed;
        }

        // Polls, one at a time, until the key has arrived.
        std::optional<HttpResponse> answer = co_await api.getQrConnect(transferSecret);
        while (answer && answer->statusCode == 425) {
            if (!screen.isShown())
                co_return QrTransferOutcome::abandoned;
            {
                // A precise timer: a coarse one may end the pause early.
                QTimer pause;
                pause.setSingleShot(true);
                pause.setTimerType(Qt::PreciseTimer);
                pause.start(pollInterval);
                co_await qCoro(pause).waitForTimeout();
            }
            if (!screen.isShown())
                co_return QrTransferOutcome::abandoned;
            answer = co_await api.getQrConnect(transferSecret);
        }
        if (!answer || answer->statusCode != 200) {
            if (!screen.isShown())
                co_return QrTransferOutcome::abandoned;
            TDEBUG() << "QR transfer: poll failed, " << answerText(answer);
            fail(kConnectError);
            co_return QrTransferOutcome::failed;
        }

        QString error;
        const std::optional<QrHandover> handover = readQrHandover(answer->data, &error);
        if (!handover) {
            Log::log(QStringLiteral("Getting qr-connect error: ") + error + QStringLiteral("."));
            if (!screen.isShown())
                co_return QrTransferOutcome::abandoned;
            fail(kConnectError);
            co_return QrTransferOutcome::failed;
        }
        if (!screen.isShown())
            co_return QrTransferOutcome::abandoned; // the key is dropped

        if (!VpnKeyNew::isTovraKey(handover->keyValue, sources.domains())) {
            const bool confirmed = co_await screen.confirmForeignKey();
            if (!screen.isShown())
                co_return QrTransferOutcome::abandoned;
            if (!confirmed)
                co_return QrTransferOutcome::declined; // no further poll; the user leaves with the close button
        }

        VpnKeyPtr key = co_await VpnKeyNew::extractFrom(handover->keyValue, sources, VpnKeyNew::kRequestTimeout, requests);
        if (!screen.isShown())
            co_return QrTransferOutcome::abandoned;
        if (!key) {
            fail(kInvalidKey);
            co_return QrTransferOutcome::invalidKey;
        }
        key->title = handover->keyName;
        if (keys)
            keys->addKey(key); // a save starts; nothing waits for it
        screen.close();
        co_return QrTransferOutcome::keyAdded;
    } catch (const std::exception &e) {
        TDEBUG() << "QR transfer failed unexpectedly: " << e.what();
    } catch (...) {
        TDEBUG() << "QR transfer failed unexpectedly";
    }
    if (!screen.isShown())
        co_return QrTransferOutcome::abandoned;
    fail(kConnectError);
    co_return QrTransferOutcome::failed;
}

} // namespace tovra
