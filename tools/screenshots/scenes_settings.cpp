// The settings screen, the About tab at a wide window and the traffic-masking
// notice. The main page's own scenes ("main-empty", "main-about") show the
// empty state and the launchers at the window's normal size.

#include "scene.h"

#include "state/app_state.h"
#include "backend/app_version_provider.h"
#include "test_peer.h"
#include "ui/dialogs/sni_settings.h"
#include "ui/pages/routes.h"

using namespace tovra;
using namespace tovra::screenshots;

TOVRA_SCENE("settings")
{
    pushSettingsScreen(ctx.screen(), ctx.states);
}

TOVRA_SCENE("settings-beta-return")
{
    // A beta is installed, the user takes betas, and the back-end offers the
    // stable release to go back to.
    TestPeer::setReceiveBeta(ctx.states.appVersion(), true);
    TestPeer::setReleases(ctx.states.appVersion(), SceneContext::release(QStringLiteral("1.5.0-beta.2"), false, true),
                          std::nullopt, SceneContext::release(QStringLiteral("1.4.20"), true, false));
    pushSettingsScreen(ctx.screen(), ctx.states);
}

TOVRA_SCENE("about-wide")
{
    ctx.window.resize(600, ctx.window.height());
    ctx.states.appState().changeTab(1);
}

TOVRA_SCENE("sni-info")
{
    SniSettingsInfoDialog::show(ctx.screen(), ctx.states);
}
