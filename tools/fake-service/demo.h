#pragma once

#include "fake_service.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tovra::fake {

// One VLESS server of the demo subscription. The demo's servers sit on
// loopback; `port` is where a server of the demo would listen.
struct DemoServer {
    QString country; // display name, read by the client from the link's fragment
    int number = 1;
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 443;
};

enum class DemoVersion {
    Current,   // nothing to do: the running version is the newest
    Optional,  // a newer stable release is offered
    Beta,      // the running version may take a beta; a beta is offered
    Forbidden, // the running version must not be used any more
};

struct DemoOptions {
    QList<DemoServer> servers = {{QStringLiteral("Germany"), 1}, {QStringLiteral("Netherlands"), 1},
                                 {QStringLiteral("Finland"), 1}, {QStringLiteral("Turkey"), 1},
                                 {QStringLiteral("USA"), 1},     {QStringLiteral("Germany"), 2}};
    // The servers of the second demo key, the one a QR transfer hands over.
    QList<DemoServer> phoneServers = {
        {QStringLiteral("Japan"), 1}, {QStringLiteral("Poland"), 1}, {QStringLiteral("Sweden"), 1}};
    DemoVersion version = DemoVersion::Optional;
    QByteArray installer;   // the body served as the installer; a placeholder when empty
    // Which HTTPS update hosts have the installer: Main (both), Reserve (the
    // given URL answers 404) or Sftp (both answer 404; the SFTP host has it).
    enum class UpdateSource { Main, Reserve, Sftp } updateSource = UpdateSource::Main;
    int qrPendingPolls = 3; // a QR transfer answers 425 this many times per mirror before the key
    QString probeUrl;       // written into the settings as is
};

// Names used by the demo data set.
inline const QString kDemoSubscriptionDomain = QStringLiteral("sub.tovra.test");
inline const QString kDemoSubscriptionPath = QStringLiteral("/sub/demo-key");
inline const QString kDemoPhoneKeyPath = QStringLiteral("/sub/demo-phone-key");
inline const QString kDemoInstallerName = QStringLiteral("WINDOWS_TovraVPN_1.5.0_setup.exe");

// The VLESS links of the servers, one per line.
QByteArray demoVlessLinks(const QList<DemoServer> &servers);
// The VLESS links of the demo key's servers.
inline QByteArray demoVlessLinks(const DemoOptions &options)
{
    return demoVlessLinks(options.servers);
}
// The subscription link a user of the demo types: its host is on the
// allowed-domain list, so the client fetches it from the ten mirror hosts.
QString demoSubscriptionLink(const FakeService &service);
// The second demo key, handed over by the demo's QR transfer: another
// subscription (of phoneServers) on the same hosts.
QString demoPhoneKeyLink(const FakeService &service);
// "Germany 1": a server's name, as the key shows it (without "[demo]").
QString demoServerName(const DemoServer &server);
// Scripts every endpoint of the service with the demo data set.
void installDemo(FakeService &service, const DemoOptions &options);
// The client's settings.json for the service, as JSON text.
QByteArray settingsJson(const Settings &settings);

} // namespace tovra::fake
