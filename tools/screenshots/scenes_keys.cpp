// The key cards of the VPN tab, the add-key page and the foreign-key warning.

#include "scene.h"

#include "app/app_state.h"
#include "backend/allowed_domains.h"
#include "core/preferences.h"
#include "keys/vpn_keys_provider.h"
#include "state_peer.h"
#include "ui/dialogs/alien_key_dialog.h"
#include "ui/navigator.h"
#include "ui/pages/key_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/routes.h"
#include "ui/pages/vpn_tab.h"
#include "app/root_screen.h"
#include "ui/widgets/key_card.h"

#include <QHostAddress>
#include <QLineEdit>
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
    QObject::connect(&store, &QObject::destroyed,
                     [] {
                         Preferences::getInstance().remove(VpnKeysProvider::kStorageKey);
                         AllowedDomains::domains().clear();
                     });
    return store;
}

VpnTab *vpnTab(SceneContext &ctx) { return ctx.window.rootScreen()->mainPage()->vpnTab(); }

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
    const VpnKeyPtr home = SceneContext::demoKey(QStringLiteral("Home"), 4);
    home->currentVlessStatic = home->vlessStatics[1];
    home->autoVlessStatic = home->vlessStatics[0];
    store.addKey(home);

    // A subscription that the service did not issue, on a host that accepts
    // the request and never answers: the refresh keeps spinning.
    auto *silent = new QTcpServer(&ctx.window);
    silent->listen(QHostAddress::LocalHost, 0);
    AllowedDomains::domains() = {QStringLiteral("tovra.example")};
    store.addKey(SceneContext::demoKey(QStringLiteral("Family (subscription)"), 3,
                                       QStringLiteral("https://127.0.0.1:%1/sub/family").arg(silent->serverPort())));
    store.addKey(SceneContext::demoKey(QStringLiteral("Work"), 2));
    StatePeer::setConnection(ctx.states.connection(), ConnectionProviderState::connect, home, true);
    ctx.wait(50);
    vpnTab(ctx)->cards().value(1)->updateKey();
}

TOVRA_SCENE("key-page-new")
{
    loadedStore(ctx);
    pushKeyPage(ctx.screen(), ctx.states);
}

TOVRA_SCENE("key-page-edit")
{
    VpnKeysProvider &store = loadedStore(ctx);
    store.addKey(SceneContext::demoKey(QStringLiteral("Home"), 3));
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
    page->keyField()->setText(SceneContext::demoKey(QStringLiteral("x"), 1)->vlessStatics.front()->staticLink);
    page->validateVpnKey();
    ctx.wait(100);
    page->saveVpnKey();
}

TOVRA_SCENE("alien-key") { AlienKeyDialog::show(ctx.screen(), ctx.states, false); }

TOVRA_SCENE("alien-key-base64") { AlienKeyDialog::show(ctx.screen(), ctx.states, true); }

// The flag button pressed while nothing is connected.
TOVRA_SCENE("location-without-connection")
{
    VpnKeysProvider &store = loadedStore(ctx);
    store.addKey(SceneContext::demoKey(QStringLiteral("Home"), 4));
    ctx.wait(50);
    if (KeyCardNew *card = vpnTab(ctx)->cards().value(0))
        card->showChangeLocationDialog();
}
