#pragma once

// Shared pieces of the key card and key page tests: the window with a
// connection controller of short waits, keys whose servers are the fake
// VLESS servers on loopback, and the subscription links of the fake service.

#include "ui_support.h"

#include "state/app_state.h"
#include "backend/allowed_domains.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "engine/connection_provider.h"
#include "fake_service.h"
#include "keys/vpn_keys_provider.h"
#include "ui/controls/my_button.h"
#include "ui/pages/main_page.h"
#include "ui/pages/vpn_tab.h"
#include "ui/widgets/key_card.h"

#include <QLabel>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>

namespace tovra::test {

using namespace std::chrono_literals;

// A VLESS link to 127.0.0.1:port; the title names the country.
inline QString vlessLink(const QString &title, int port, const QString &sni = QStringLiteral("www.example.com"))
{
    return QStringLiteral("vless://%1@127.0.0.1:%2?security=reality&sni=%3&pbk=dGVzdC1wdWJsaWMta2V5LWZvci10aGUtc3RhbmQtaW4"
                          "&sid=0123abcd&fp=chrome&type=tcp#%4")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
        .arg(port)
        .arg(sni, title);
}

// A key made from links the way the page makes it, with a title and an
// optional subscription link.
inline VpnKeyPtr keyOf(const QString &title, const QStringList &links, const QString &subscriptionLink = QString())
{
    VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(links.join(QLatin1Char('\n')), KeySources()));
    if (!key)
        return nullptr;
    key->title = title;
    if (!subscriptionLink.isEmpty())
        key->subscriptionLink = subscriptionLink;
    return key;
}

inline QStringList titlesOf(const VpnKeyPtr &key)
{
    QStringList out;
    for (const VlessStaticPtr &e : key->vlessStatics)
        out << e->title;
    return out;
}

// The window with a controller whose settle waits are short and whose
// refresh timer does not run.
inline StateObjects::Factories shortWaits()
{
    StateObjects::Factories f;
    f.connection = [](QObject *owner, Preferences &preferences) {
        ConnectionProvider::Options o;
        o.settleDelay = 100ms;
        o.refreshInterval = 3600s;
        o.probeUrl = windowSettings().probeUrl;
        return new ConnectionProvider(preferences, o, owner);
    };
    return f;
}

struct KeyWindow : UiWindow {
    KeyWindow() : KeyWindow(shortWaits()) {}
    explicit KeyWindow(KeyCardNew::Limits cardLimits) : KeyWindow(shortWaits(), cardLimits) {}
    explicit KeyWindow(StateObjects::Factories factories, KeyCardNew::Limits cardLimits = {})
        : UiWindow(std::move(factories), cardLimits)
    {
        QTRY_VERIFY_WITH_TIMEOUT(states.vpnKeys().isLoaded(), 20000);
    }
    VpnTab *tab() const { return window->rootScreen()->mainPage()->vpnTab(); }
    const QList<KeyCardNew *> &cards() const { return tab()->cards(); }
    KeyCardNew *card(int i) const { return cards().value(i); }
    VpnKeysProvider &store() { return states.vpnKeys(); }
    ConnectionProvider &connection() { return states.connection(); }
    QString text(const char *key) { return states.appState().text(QLatin1String(key)); }
    // The message of the dialog on top (empty when the top is no dialog).
    QString topMessage() const
    {
        if (!nav().topIsDialog())
            return {};
        auto *label = top()->findChild<QLabel *>(QStringLiteral("dialogMessage"));
        return label ? label->text() : QString();
    }
    MyButton *dialogButton(int i) const { return top()->findChild<MyButton *>(QStringLiteral("dialogButton%1").arg(i)); }
    // A tap on the veil, away from the dialog.
    void tapVeil() const { QTest::mouseClick(top()->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3)); }
};

// A fresh start for each test: no stored keys, proxy mode (no sing-box), in
// the file the next window's store reads.
inline void freshStore()
{
    Preferences store;
    store.remove(VpnKeysProvider::kStorageKey);
    store.writeConnectMode(ConnectMode::proxy);
}

// A fresh start for each test of the key screens: a fresh installation
// folder and store, the fake service's settings with every scripted answer
// cleared and every subscription mirror answering, only the service's test
// domain allowed.
inline void freshKeyScreens(fake::FakeService &service)
{
    enterUiInstallationDir();
    windowSettings() = service.settings();
    trustExtraCaFiles(windowSettings().extraCaFiles);
    windowAllowedDomains() = {QStringLiteral("tovra.test")};
    service.clearScripts();
    for (const QString &host : service.subscriptionHosts())
        service.setSilent(host, false);
    freshStore();
}

} // namespace tovra::test
