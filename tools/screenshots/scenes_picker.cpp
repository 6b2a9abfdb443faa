// The location picker: the list with pings of all three kinds and a pinned
// entry, the sort panel open, and a search typed.

#include "scene.h"

#include "engine/connection_provider.h"
#include "test_peer.h"
#include "ui/controls/icon_buttons.h"
#include "ui/dialogs/change_location_dialog.h"

#include <QLineEdit>

using namespace tovra;
using namespace tovra::screenshots;

namespace {

// Twelve entries with tags; latencies measured, failed and not measured yet;
// the fourth pinned, the second the balancer's pick.
VpnKeyPtr pickerKey()
{
    struct Row {
        VlessLocationNew country;
        const char *title;
        QStringList tags;
        int ping; // 0: not measured yet
    };
    const Row rows[] = {
        {VlessLocationNew::germany, "Germany 1", {"fast", "streaming"}, 42},
        {VlessLocationNew::netherlands, "Netherlands 2", {"cdn"}, 58},
        {VlessLocationNew::finland, "Finland 1", {}, 73},
        {VlessLocationNew::usa, "USA 4", {"streaming", "gaming", "low latency", "ipv6", "torrent friendly"}, 121},
        {VlessLocationNew::hongKong, "Hong Kong 7", {"asia"}, 188},
        {VlessLocationNew::turkey, "Turkey 2", {}, 95},
        {VlessLocationNew::unitedKingdom, "United Kingdom 3", {"cdn", "fast"}, 64},
        {VlessLocationNew::japan, "Japan 1", {"gaming"}, 0},
        {VlessLocationNew::switzerland, "Switzerland 5", {}, 0},
        {VlessLocationNew::kazakhstan, "Kazakhstan 1", {"reserve"}, VlessStaticNew::kPingFailed},
        {VlessLocationNew::sweden, "Sweden 2", {}, VlessStaticNew::kPingFailed},
        {VlessLocationNew::france, "France 6", {"fast"}, 0},
    };
    auto key = std::make_shared<VpnKeyNew>();
    key->id = QStringLiteral("picker-demo");
    key->title = QStringLiteral("Home");
    int n = 0;
    for (const Row &r : rows) {
        auto e = std::make_shared<VlessStaticNew>();
        e->tag = QStringLiteral("demo-%1").arg(++n);
        e->title = QString::fromLatin1(r.title);
        e->location = r.country;
        e->tags = r.tags;
        if (r.ping != 0)
            e->ping = r.ping;
        key->vlessStatics.push_back(e);
    }
    key->autoVlessStatic = key->vlessStatics[1];
    key->currentVlessStatic = key->vlessStatics[3];
    return key;
}

ChangeLocationDialog *openPicker(SceneContext &ctx)
{
    TestPeer::stopRefresh(ctx.states.connection());
    TestPeer::setConnection(ctx.states.connection(), ConnectionProviderState::connect, pickerKey());
    ChangeLocationDialog::show(ctx.screen(), ctx.states);
    ctx.wait(100);
    return ctx.window.findChild<ChangeLocationDialog *>();
}

} // namespace

TOVRA_SCENE("location-picker")
{
    openPicker(ctx);
}

TOVRA_SCENE("location-picker-sort")
{
    if (ChangeLocationDialog *d = openPicker(ctx)) {
        d->findChild<MyButtonB *>(QStringLiteral("sortToggle"))->activate();
        ctx.wait(100);
    }
}

TOVRA_SCENE("location-picker-search")
{
    if (ChangeLocationDialog *d = openPicker(ctx)) {
        d->searchField()->edit()->setFocus();
        d->searchField()->edit()->setText(QStringLiteral("united"));
        ctx.wait(100);
    }
}
