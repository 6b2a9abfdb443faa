#include "qr_transfer.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>

namespace tovra::fake {

namespace {

QString transferSecretOf(const Request &r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("qr_sec")).toString();
}

// The secrets registered with any mirror of one service.
class QrRegistry : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::shared_ptr<QSet<QString>> secrets = std::make_shared<QSet<QString>>();
};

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
    // The mirrors front one back-end: a secret registered on one is known to all.
    auto *registry = service.findChild<QrRegistry *>(QString(), Qt::FindDirectChildrenOnly);
    if (!registry)
        registry = new QrRegistry(&service);
    const std::shared_ptr<QSet<QString>> registered = registry->secrets;
    // Secret -> polls this mirror has answered.
    auto polls = std::make_shared<QHash<QString, int>>();
    service.handle(listener, "POST", FakeService::kNewQrPath, [registered, script](const Request &r) {
        if (script.registration.status == 200 && script.registration.mode == Reply::Mode::Answer)
            registered->insert(transferSecretOf(r));
        return script.registration;
    });
    service.handle(listener, "POST", FakeService::kGetQrPath, [registered, polls, script](const Request &r) {
        const QString secret = transferSecretOf(r);
        if (!registered->contains(secret))
            return Reply::json(404, R"({"detail":"unknown transfer"})");
        if ((*polls)[secret]++ < script.pendingPolls)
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

#include "qr_transfer.moc"
