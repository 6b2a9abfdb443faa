#pragma once

#include "keys/vpn_key.h"

#include <QDateTime>
#include <QJsonValue>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tovra {

class Api;
class VpnKeysProvider;

// Pause between two polls while the back-end answers 425 ("not yet").
inline constexpr std::chrono::milliseconds kQrPollInterval{2000};

// A fresh one-time secret of a QR key transfer: transferSecretDigest of
// transferSecretText with two fractions from the system's secure random
// source and the current local time. Made once per QR screen, never reused.
QString makeTransferSecret();
// The three pieces one after another, without separators: `first` in its
// shortest decimal form, the local date and time in ISO 8601 form with
// milliseconds and without a zone, `second` in its shortest decimal form.
QString transferSecretText(double first, const QDateTime &localTime, double second);
// The lowercase hexadecimal SHA-512 (128 digits) of the text's UTF-8 bytes.
QString transferSecretDigest(const QString &text);

// What a QR transfer needs from the screen that shows it. The screen builds
// these so that none of them touches a screen that is gone.
struct QrTransferScreen {
    // False once the user has left the screen. Asked after every wait; the
    // transfer then ends without sending, showing or adding anything.
    std::function<bool()> isShown;
    // Leaves the screen.
    std::function<void()> close;
    // The modal error dialog with the catalogue text `textKey`, over what is
    // shown once the screen has closed. Not waited for.
    std::function<void(const QString &textKey)> showError;
    // The warning about a key that is not the service's own; true only when
    // the user confirmed that it should be added.
    std::function<QCoro::Task<bool>()> confirmForeignKey;
};

enum class QrTransferOutcome {
    keyAdded,   // the key went to the key store and the screen closed
    failed,     // the screen closed and "newQrConnectError" was shown
    invalidKey, // the screen closed and "invalidKey" was shown
    declined,   // the user refused a foreign key: the screen stays, idle
    abandoned,  // the user left the screen: nothing more was done
};

// The transfer of one QR screen: registers the secret with the back-end
// (Api::newQrConnect), then polls Api::getQrConnect every `pollInterval`
// while it answers 425. A 200 answer {"key_value": text, "key_name": text}
// is turned into a key named "key_name" and added to `keys` (a foreign key
// only after the user confirmed it); every other answer, or none, closes the
// screen with "newQrConnectError", a key text that gives no key with
// "invalidKey". A 200 answer of another form also writes the log-file line
// "Getting qr-connect error: <what is wrong>.". `api` must outlive the call, or
// the end of the run (its registry of requests closing), after which it is
// not used; the key's own requests go through the same registry.
// `sources`: where a subscription the key text names is fetched.
QCoro::Task<QrTransferOutcome> runQrTransfer(Api &api, QPointer<VpnKeysProvider> keys, KeySources sources, QString transferSecret,
                                             QrTransferScreen screen, std::chrono::milliseconds pollInterval = kQrPollInterval);

// The key and its name from a 200 answer to getQrConnect; `error` says what
// is wrong when the answer has another form.
struct QrHandover {
    QString keyValue;
    QString keyName;
};
std::optional<QrHandover> readQrHandover(const QJsonValue &body, QString *error);

} // namespace tovra
