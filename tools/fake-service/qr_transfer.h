#pragma once

#include "fake_service.h"

#include <QString>

namespace tovra::fake {

// A scripted QR key transfer on one key-API mirror, as the real service runs
// it: "/new_qr_connect/" answers `registration` and, when that is a plain 200,
// registers the transfer secret it carries with the service (all mirrors
// front the same back-end, so every mirror knows it then);
// "/get_qr_connect/" answers a registered secret with 425 ("not yet")
// `pendingPolls` times and then with `handover` on every later poll. A secret
// that was never registered is answered 404. Each mirror counts the polls it
// received per secret, so a client that asks all mirrors at once sees them
// count alike.
struct QrTransferScript {
    Reply registration = Reply::json(200, R"({"status":"ok"})");
    int pendingPolls = 0;
    Reply handover = Reply::json(404, R"({"detail":"unknown transfer"})");
};

// The 200 answer that hands over a key: {"key_value": ..., "key_name": ...}.
Reply qrKeyReply(const QString &keyValue, const QString &keyName);

// An answer that never comes: the request is read and the connection is kept
// open without a byte until the client gives up.
Reply silentReply();

void scriptQrTransfer(FakeService &service, const QString &listener, const QrTransferScript &script);
// The same script on the three mirrors ("api0", "api1", "api2").
void scriptQrTransferAllMirrors(FakeService &service, const QrTransferScript &script);

} // namespace tovra::fake
