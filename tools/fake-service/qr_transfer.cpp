#include "qr_transfer.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace tovra::fake {

namespace {

QString transferSecretOf(const Request &r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("qr_sec")).toString();
}

} // namespace

Reply qrKeyReply(const QString &keyValue, const QString &keyName)
{
    const QJsonObject o{{QStringLiteral("key_value"), keyValue}, {QStringLiteral("key_name"), keyName}};
    return Reply::json(200, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

Reply silentReply()
{
    // The answer is held back for an hour; the timer belongs to the
    // connection and goes with it when the client hangs up.
    Reply r;
    r.delayMs = 60 * 60 * 1000;
    r.mode = Reply::Mode::Close;
    return r;
}

void scriptQrTransfer(FakeService &service, const QString &listener, const QrTransferScript &script)
{
    // Secret -> polls answered so far.
    auto polls = std::make_shared<QHash<QString, int>>();
    service.handle(listener, "POST", FakeService::kNewQrPath, [polls, script](const Request &r) {
        // Registering a secret again keeps its count.
        const QString secret = transferSecretOf(r);
        if (script.registration.status == 200 && script.registration.mode == Reply::Mode::Answer && !polls->contains(secret))
            polls->insert(secret, 0);
        return script.registration;
    });
    service.handle(listener, "POST", FakeService::kGetQrPath, [polls, script](const Request &r) {
        const auto it = polls->find(transferSecretOf(r));
        if (it == polls->end())
            return Reply::json(404, R"({"detail":"unknown transfer"})");
        if ((*it)++ < script.pendingPolls)
            return Reply::json(425, R"({"detail":"not yet"})");
        return script.handover;
    });
}

void scriptQrTransferAllMirrors(FakeService &service, const QrTransferScript &script)
{
    for (int i = 0; i < 3; ++i)
        scriptQrTransfer(service, QStringLiteral("api%1").arg(i), script);
}

} // namespace tovra::fake
