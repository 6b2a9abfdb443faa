/*
 * Turns DemoOptions into a complete set of scripted replies on a FakeService, so a client can go
 * through key entry, QR transfer, version check and installer download without a real back-end.
 * installDemo drives the rest: the file-local helpers build the version bodies, and the link
 * functions build the subscription texts and the address the QR transfer hands over. Links and
 * scripted paths come from the same constants, which is what makes a link lead to its reply.
 * settingsJson stands apart and only serialises the Settings it is given.
 */
#include "demo.h"

#include "qr_transfer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <utility>

namespace tovra::fake {

namespace {

QByteArray jsonText(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The four flags in a row are all bool, so a swapped pair still compiles; their order is stable,
// has_beta, beta, forbidden. The undesired and deprecated flags stay false in every demo answer.
QJsonObject release(const QString &version, bool stable, bool hasBeta, bool beta, bool forbidden, const QStringList &urls)
{
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("os"), QStringLiteral("windows")},
                       {QStringLiteral("download_urls"), QJsonArray::fromStringList(urls)},
                       {QStringLiteral("is_stable"), stable},
                       {QStringLiteral("has_beta"), hasBeta},
                       {QStringLiteral("is_beta"), beta},
                       {QStringLiteral("is_forbidden"), forbidden},
                       {QStringLiteral("is_undesired"), false},
                       {QStringLiteral("is_deprecated"), false},
                       {QStringLiteral("user_message"), QJsonValue::Null}};
}

// Each case writes all three version keys, with null where there is no such release. Download URLs
// go only to the newest release in the answer: the current one for Current, the new one otherwise.
// There is no default branch, so an enumerator without its own case would produce an empty object.
QByteArray versionAnswer(const FakeService &service, DemoVersion kind)
{
    // Joined without a separator, so the base URL has to bring its own trailing slash. The
    // resulting path must equal the /files/ path that installDemo scripts, or the download misses
    // the installer.
    const QStringList urls{service.updateBaseUrl() + kDemoInstallerName};
    QJsonObject o;
    switch (kind) {
    case DemoVersion::Current:
        o.insert(QStringLiteral("current_version"), release(QStringLiteral("1.4.20"), true, false, false, false, urls));
        o.insert(QStringLiteral("new_version"), QJsonValue::Null);
        o.insert(QStringLiteral("old_version"), QJsonValue::Null);
        break;
    case DemoVersion::Optional:
        o.insert(QStringLiteral("current_version"), release(QStringLiteral("1.4.20"), true, false, false, false, {}));
        o.insert(QStringLiteral("new_version"), release(QStringLiteral("1.5.0"), true, false, false, false, urls));
        o.insert(QStringLiteral("old_version"), QJsonValue::Null);
        break;
    // The two beta flags sit on different releases: has_beta on the running version, is_beta on
    // the offered one, which is also marked not stable.
    case DemoVersion::Beta:
        o.insert(QStringLiteral("current_version"), release(QStringLiteral("1.4.20"), true, true, false, false, {}));
        o.insert(QStringLiteral("new_version"), release(QStringLiteral("1.5.0-beta.1"), false, false, true, false, urls));
        o.insert(QStringLiteral("old_version"), QJsonValue::Null);
        break;
    // Differs from Optional only in the forbidden flag of the running version; the same 1.5.0 is
    // offered.
    case DemoVersion::Forbidden:
        o.insert(QStringLiteral("current_version"), release(QStringLiteral("1.4.20"), true, false, false, true, {}));
        o.insert(QStringLiteral("new_version"), release(QStringLiteral("1.5.0"), true, false, false, false, urls));
        o.insert(QStringLiteral("old_version"), QJsonValue::Null);
        break;
    }
    return jsonText(o);
}

} // namespace

QString demoServerName(const DemoServer &server)
{
    return QStringLiteral("%1 %2").arg(server.country).arg(server.number);
}

QByteArray demoVlessLinks(const QList<DemoServer> &servers)
{
    QByteArray out;
    // The user id is derived from country and number alone, for example "Germany-1", so two
    // entries sharing both get the same id even if their address or port differs.
    for (const DemoServer &s : servers) {
        // A fixed user id per server keeps the subscription the same between runs.
        const QString uuid =
            QUuid::createUuidV5(QUuid(), QStringLiteral("%1-%2").arg(s.country).arg(s.number)).toString(QUuid::WithoutBraces);
        // The first arg call fills %1 and %2 together, and each later call fills the lowest marker
        // left, so the calls must keep this order. Germany number 2 ends in "#Germany 2 [demo]".
        const QString link = QStringLiteral("vless://%1@%2:%3?security=reality&sni=www.example.com&fp=chrome"
                                            "&pbk=7Q0eB7Gm9Vv1Zr3kq8TfYy2dXnHwLsPaUcJiOe4RbM0&sid=6ba85179e30d4fc2&type=tcp"
                                            "&flow=xtls-rprx-vision#%4 %5 [demo]")
                                 .arg(uuid, s.address)
                                 .arg(s.port)
                                 .arg(s.country)
                                 .arg(s.number);
        // The newline goes before every link but the first: three servers give two newlines and no
        // trailing one, and an empty list gives an empty result.
        if (!out.isEmpty())
            out += '\n';
        out += link.toUtf8();
    }
    return out;
}

// The path constant begins with a slash, so the pattern has none after the port: port 8443 gives
// ":8443/sub/demo-key".
QString demoSubscriptionLink(const FakeService &service)
{
    return QStringLiteral("https://%1:%2%3")
        .arg(kDemoSubscriptionDomain)
        .arg(service.subscriptionPort())
        .arg(kDemoSubscriptionPath);
}

QString demoPhoneKeyLink(const FakeService &service)
{
    return QStringLiteral("https://%1:%2%3").arg(kDemoSubscriptionDomain).arg(service.subscriptionPort()).arg(kDemoPhoneKeyPath);
}

// The subscription port and the update base URL are read during this call and fixed into the reply
// bodies, so the service must already have its final values for both.
void installDemo(FakeService &service, const DemoOptions &options)
{
    // Key API: the allowed lists and the QR transfer, on every mirror.
    service.scriptAllMirrors("POST", FakeService::kAllowedDomainPath,
                             Reply::json(200, jsonText({{QStringLiteral("domains"),
                                                         QJsonArray{kDemoSubscriptionDomain, QStringLiteral("tovra.test")}}})));
    // The first name is the sni that demoVlessLinks writes into every link; change the two
    // together.
    service.scriptAllMirrors(
        "POST", FakeService::kAllowedSniPath,
        Reply::json(200, jsonText({{QStringLiteral("snis"),
                                    QJsonArray{QStringLiteral("www.example.com"), QStringLiteral("cdn.example.org"),
                                               QStringLiteral("static.example.net")}}})));

    // A QR transfer answers "not yet" a few times per mirror, then hands over
    // the second demo key (the first one, pasted, would be a duplicate).
    // Unknown secrets are answered 404.
    QrTransferScript qr;
    qr.pendingPolls = options.qrPendingPolls;
    qr.handover = qrKeyReply(demoPhoneKeyLink(service), QStringLiteral("Key from my phone"));
    scriptQrTransferAllMirrors(service, qr);

    // Admin back-end.
    QJsonObject links;
    // Each key doubles as the last part of its URL, so every link is distinct and shows which key
    // it came from.
    for (const char *k : {"bot_link", "support_link", "site_link", "login_lk", "tgk_link", "privacy_policy", "conditions",
                          "faq_link", "buy_link"})
        links.insert(QLatin1String(k), QStringLiteral("https://demo.tovra.test/") + QLatin1String(k));
    links.insert(QStringLiteral("email"), QStringLiteral("support@demo.tovra.test"));
    service.script(QStringLiteral("admin"), "GET", FakeService::kLinksPath, Reply::json(200, jsonText(links)));
    // The body is built once from options.version and does not depend on what the client posts.
    service.script(QStringLiteral("admin"), "POST", FakeService::kVersionPath,
                   Reply::json(200, versionAnswer(service, options.version)));

    // Both subscriptions on the ten mirror hosts, as base64 of the links.
    for (const auto &[path, servers] : {std::pair{kDemoSubscriptionPath, options.servers},
                                        std::pair{kDemoPhoneKeyPath, options.phoneServers}}) {
        Reply r;
        // The whole newline-joined list is encoded as one block, not link by link.
        r.body = demoVlessLinks(servers).toBase64();
        r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8"));
        // Every host gets the same reply, so the list does not depend on which mirror the client
        // reaches.
        for (const QString &host : service.subscriptionHosts())
            service.script(host, "GET", path, r);
    }

    // The installer, streamed slowly enough for the progress bar to move.
    Reply installer;
    installer.body = options.installer;
    if (installer.body.isEmpty())
        installer.body = QByteArray(2 * 1024 * 1024, 'x');
    installer.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream"));
    // The 2 MiB placeholder makes 32 chunks of 64 KiB, about 1.3 seconds at 40 ms each; a larger
    // installer takes proportionally longer.
    installer.chunkSize = 64 * 1024;
    installer.chunkDelayMs = 40;
    const bool onMain = options.updateSource == DemoOptions::UpdateSource::Main;
    // Tested as "not Sftp" so that Main serves the file from the reserve host too.
    const bool onReserve = options.updateSource != DemoOptions::UpdateSource::Sftp;
    const QString path = QStringLiteral("/files/") + kDemoInstallerName;
    // Both hosts are scripted in every case, so a host without the installer gives a definite 404.
    service.script(QStringLiteral("update"), "GET", path, onMain ? installer : Reply::json(404, "{}"));
    service.script(QStringLiteral("reserve"), "GET", path, onReserve ? installer : Reply::json(404, "{}"));
}

// Fields are copied one by one, so a new Settings member reaches the JSON only once it is added
// here.
QByteArray settingsJson(const Settings &s)
{
    QJsonObject links;
    // Explicit iterators are used because both the key and the value of each entry are needed.
    for (auto it = s.defaultLinks.begin(); it != s.defaultLinks.end(); ++it)
        links.insert(it.key(), it.value());
    const QJsonObject o{{QStringLiteral("apiBaseUrls"), QJsonArray::fromStringList(s.apiBaseUrls)},
                        {QStringLiteral("listAccessCode"), s.listAccessCode},
                        {QStringLiteral("transferAccessCode"), s.transferAccessCode},
                        {QStringLiteral("adminApiBaseUrl"), s.adminApiBaseUrl},
                        {QStringLiteral("adminSecret"), s.adminSecret},
                        {QStringLiteral("subscriptionMirrorHosts"), QJsonArray::fromStringList(s.subscriptionMirrorHosts)},
                        {QStringLiteral("defaultLinks"), links},
                        {QStringLiteral("supportAccount"), s.supportAccount},
                        {QStringLiteral("reserveUpdateBaseUrl"), s.reserveUpdateBaseUrl},
                        {QStringLiteral("updateHost"), s.updateHost},
                        {QStringLiteral("updatePort"), s.updatePort},
                        {QStringLiteral("updateUser"), s.updateUser},
                        {QStringLiteral("updatePrivateKey"), s.updatePrivateKey},
                        {QStringLiteral("updateHostKey"), s.updateHostKey},
                        {QStringLiteral("installerPublisher"), s.installerPublisher},
                        {QStringLiteral("probeUrl"), s.probeUrl},
                        {QStringLiteral("extraCaFiles"), QJsonArray::fromStringList(s.extraCaFiles)}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

} // namespace tovra::fake
