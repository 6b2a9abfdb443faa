// The main page, the root screen's layers and the shared dialogs.

#include "scene.h"

#include "state/app_state.h"
#include "backend/app_version_provider.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "test_peer.h"
#include "ui/dialogs/error_dialog.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/dialogs/inform_dialog.h"

using namespace tovra;
using namespace tovra::screenshots;

TOVRA_SCENE("main-empty") {}

// The first frames of a start with a long stored list: the keys are still
// being read, so the VPN tab is blank (no first-key offer).
TOVRA_SCENE("main-reading-keys")
{
    TestPeer::setLoaded(ctx.states.vpnKeys(), false);
}

TOVRA_SCENE("main-about")
{
    ctx.states.appState().changeTab(1);
}

TOVRA_SCENE("main-update")
{
    TestPeer::setReleases(ctx.states.appVersion(), SceneContext::release(QStringLiteral("1.4.20"), true, false),
                          SceneContext::release(QStringLiteral("1.5.0"), true, false));
}

TOVRA_SCENE("overlay-connecting")
{
    TestPeer::setConnection(ctx.states.connection(), ConnectionProviderState::connecting);
}

TOVRA_SCENE("overlay-forbidden")
{
    AppVersion current = SceneContext::release(QStringLiteral("1.4.20"), true, false);
    current.isForbidden = true;
    TestPeer::setReleases(ctx.states.appVersion(), current, SceneContext::release(QStringLiteral("1.5.0"), true, false));
}

TOVRA_SCENE("overlay-loading")
{
    TestPeer::setLoading(ctx.states.vpnKeys(), true);
}

TOVRA_SCENE("error-dialog")
{
    showErrorDialog(ctx.screen(), ctx.states.appState(), ctx.states.appState().text(QStringLiteral("notUpdateAccessKey")));
}

TOVRA_SCENE("warning-dialog")
{
    AppState &s = ctx.states.appState();
    FormDialog::show<bool>(ctx.screen(),
                           ErrorDialog::create(s, s.text(QStringLiteral("isForbiddenVersionDescr")), true, true,
                                               {DialogButton{s.text(QStringLiteral("update")), nullptr}}),
                           40);
}

TOVRA_SCENE("inform-dialog")
{
    InformDialog::show(ctx.screen(), ctx.states.appState().text(QStringLiteral("locationDialogWithoutConnection")));
}

TOVRA_SCENE("delete-key")
{
    FormDialog::show<bool>(ctx.screen(), DeleteKeyDialog::create(ctx.states.appState(), nullptr));
}

TOVRA_SCENE("change-connected-key")
{
    ChangeConnectedKeyDialog::show(ctx.screen(), ctx.states);
}
