// The key cards of the VPN tab, the add-key page and the foreign-key warning.

#include "scene.h"

#include "state/app_state.h"
#include "app/root_screen.h"
#include "backend/allowed_domains.h"
#include "core/preferences.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "test_peer.h"
#include "ui/dialogs/alien_key_dialog.h"
#include "ui/navigator.h"
#include "ui/pages/key_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/routes.h"
#include "ui/pages/vpn_tab.h"
#include "ui/widgets/key_card.h"
#include "ui/widgets/key_card_list.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QScrollBar>
#include <QTcpServer>

using namespace tovra;
using namespace tovra::screenshots;

namespace {

// The key store once loaded. The keys a scene adds are forgotten with its
// store, so that the next scene starts without them.
VpnKeysProvider &loadedStore(SceneContext &ctx)
{
    VpnKeysProvider &store = ctx.states.vpnKeys();
    while (!store.isLoaded())
        ctx.wait(10);
    // The registry destroys its objects before its store.
    QObject::connect(&store, &QObject::destroyed,
                     [preferences = &ctx.states.preferences(), allowed = QPointer<AllowedDomains>(&ctx.states.allowedDomains())] {
                         preferences->remove(VpnKeysProvider::kStorageKey);
                         if (allowed)
                             allowed->domains().clear();
                     });
    return store;
}

// A key of `entries` servers in different countries (the links a user
// would paste).
VpnKeyPtr demoKey(const QString &title, int entries, const QString &subscriptionLink = QString())
{
    static const char *const places[][2] = {
        {"Netherlands", "nl-ams.example.com"}, {"Germany", "de-fra.example.com"}, {"Finland", "fi-hel.example.com"},
        {"Norway", "no-osl.example.com"},      {"Poland", "pl-waw.example.com"},  {"Sweden", "se-sto.example.com"},
    };
    QStringList links;
    for (int i = 0; i < entries; ++i)
        links << QStringLiteral("vless://00000000-0000-4000-8000-%1@203.0.113.%2:443?security=reality&sni=%3"
                                "&fp=chrome&pbk=ZGVtby1wdWJsaWMta2V5&sid=0a1b&type=tcp#%4 %5")
                     .arg(i + 1, 12, 10, QLatin1Char('0'))
                     .arg(10 + i)
                     .arg(QLatin1String(places[i % 6][1]), QLatin1String(places[i % 6][0]))
                     .arg(i + 1);
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QStringLiteral("demo-") + title;
    key->title = title;
    if (!subscriptionLink.isEmpty())
        key->subscriptionLink = subscriptionLink;
    for (const QString &link : links)
        if (VlessStaticPtr entry = VlessStaticNew::fromStaticLink(link))
            key->vlessStatics.push_back(entry);
    return key;
}

VpnTab *vpnTab(SceneContext &ctx)
{
    return ctx.window.rootScreen()->mainPage()->vpnTab();
}

KeyPageNew *topKeyPage(SceneContext &ctx)
{
    return qobject_cast<KeyPageNew *>(ctx.window.navigator()->topWidget());
}

} // namespace

// Three cards: connected with a pinned server, a subscription refreshing, one
// not connected.
TOVRA_SCENE("main-keys")
{
    VpnKeysProvider &store = loadedStore(ctx);
    const VpnKeyPtr home = demoKey(QStringLiteral("Home"), 4);
    home->currentVlessStatic = home->vlessStatics[1];
    home->autoVlessStatic = home->vlessStatics[0];
    store.addKey(home);

    // A subscription that the service did not issue, on a host that accepts
    // the request and never answers: the refresh keeps spinning.
    auto *silent = new QTcpServer(&ctx.window);
    silent->listen(QHostAddress::LocalHost, 0);
    ctx.states.allowedDomains().domains() = {QStringLiteral("tovra.example")};
    store.addKey(demoKey(QStringLiteral("Family (subscription)"), 3,
                         QStringLiteral("https://127.0.0.1:%1/sub/family").arg(silent->serverPort())));
    store.addKey(demoKey(QStringLiteral("Work"), 2));
    TestPeer::setConnection(ctx.states.connection(), ConnectionProviderState::connect, home, true);
    ctx.wait(50);
    vpnTab(ctx)->cards().value(1)->updateKey();
}

// A long list scrolled part of the way down: the cards in sight, one of
// them connected, the scroll bar's thumb near the middle.
TOVRA_SCENE("main-many-keys")
{
    VpnKeysProvider &store = loadedStore(ctx);
    for (int i = 1; i <= 60; ++i)
        store.addKey(demoKey(QStringLiteral("Key %1").arg(i), 1 + i % 3));
    const VpnKeyPtr connected = store.vpnKeys()[31];
    connected->autoVlessStatic = connected->vlessStatics[0];
    TestPeer::setConnection(ctx.states.connection(), ConnectionProviderState::connect, connected, true);
    ctx.wait(50);
    vpnTab(ctx)->cardList()->verticalScrollBar()->setValue(6000);
    ctx.wait(50);
}

TOVRA_SCENE("key-page-new")
{
    loadedStore(ctx);
    pushKeyPage(ctx.screen(), ctx.states);
}

TOVRA_SCENE("key-page-edit")
{
    VpnKeysProvider &store = loadedStore(ctx);
    store.addKey(demoKey(QStringLiteral("Home"), 3));
    pushKeyPage(ctx.screen(), ctx.states, store.vpnKeys().front());
    ctx.wait(300); // the stored text is recognised
}

TOVRA_SCENE("key-page-required")
{
    loadedStore(ctx);
    pushKeyPage(ctx.screen(), ctx.states);
    ctx.wait(100);
    KeyPageNew *page = topKeyPage(ctx);
    if (!page)
        return;
    page->titleField()->clear();
    page->keyField()->setFullText(demoKey(QStringLiteral("x"), 1)->vlessStatics.front()->staticLink);
    page->validateVpnKey();
    ctx.wait(100);
    page->saveVpnKey();
}

TOVRA_SCENE("alien-key")
{
    AlienKeyDialog::show(ctx.screen(), ctx.states, false);
}

TOVRA_SCENE("alien-key-base64")
{
    AlienKeyDialog::show(ctx.screen(), ctx.states, true);
}

// The flag button pressed while nothing is connected.
TOVRA_SCENE("location-without-connection")
{
    VpnKeysProvider &store = loadedStore(ctx);
    store.addKey(demoKey(QStringLiteral("Home"), 4));
    ctx.wait(50);
    if (KeyCardNew *card = vpnTab(ctx)->cards().value(0))
        card->showChangeLocationDialog();
}
