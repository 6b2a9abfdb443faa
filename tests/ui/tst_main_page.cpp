// The root screen and the main page: the layers that cover the window, the
// bottom bar with the update offer, the beta notice, the firewall check.

#include "test_store.h"
#include "ui_support.h"

#include "state/app_state.h"
#include "backend/app_version_provider.h"
#include "engine/connection_provider.h"
#include "core/preferences.h"
#include "keys/vpn_keys_provider.h"
#include "ui/controls/my_button.h"
#include "ui/pages/main_page.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/blocking_overlay.h"
#include "ui/widgets/my_tab_bar_button.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAccessible>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QFileInfo>
#include <QCoro/QCoroTask>
#include <QStackedWidget>

using namespace tovra;
using namespace tovra::test;

namespace {
AppVersion release(const QString &version, bool stable, bool beta, bool forbidden = false)
{
    AppVersion v;
    v.version = version;
    v.os = QStringLiteral("windows");
    v.downloadUrls = {QStringLiteral("https://update.example/WINDOWS_TovraVPN_") + version + QStringLiteral(".exe")};
    v.isStable = stable;
    v.isBeta = beta;
    v.hasBeta = beta;
    v.isForbidden = forbidden;
    return v;
}
} // namespace

class TstMainPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { enterUiInstallationDir(); }

    // The keyboard starts on the page: the first Tab goes to the first
    // control read (the settings button), Shift+Tab from there to the last
    // (the About tab).
    void firstTabFromAFreshWindow()
    {
        UiWindow ui;
        QVERIFY(QApplication::focusWidget() && ui.window->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(ui.window->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ui.find(QStringLiteral("settingsButton")));
        QTest::keyClick(ui.window->windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), ui.find(QStringLiteral("tabButtonAbout")));
    }

    void layoutOfThePage()
    {
        UiWindow ui;
        QCOMPARE(ui.window->size(), QSize(393, 752));
        QCOMPARE(ui.find(QStringLiteral("topBar"))->height(), 76);
        QWidget *bottom = ui.find(QStringLiteral("bottomBar"));
        QCOMPARE(bottom->height(), 85);
        QCOMPARE(bottom->mapTo(ui.window.get(), QPoint(0, bottom->height())).y(), 752);
        auto *version = ui.find<QLabel>(QStringLiteral("versionLabel"));
        QCOMPARE(version->text(), QStringLiteral("v1.4.20"));
        QCOMPARE(bottom->width() - version->geometry().right() - 1, 20);
        QCOMPARE(bottom->height() - version->geometry().bottom() - 1, 8);
        // The two tab buttons share the width with 15 pixels around and between.
        QWidget *vpn = ui.find(QStringLiteral("tabButtonVpn"));
        QWidget *about = ui.find(QStringLiteral("tabButtonAbout"));
        QCOMPARE(vpn->x(), 15);
        QCOMPARE(about->x() - vpn->geometry().right() - 1, 15);
        QVERIFY(qAbs(vpn->width() - about->width()) <= 1);
        QCOMPARE(vpn->height(), 40);
    }

    void bottomBarFollowsTheOffer()
    {
        UiWindow ui;
        QWidget *bottom = ui.find(QStringLiteral("bottomBar"));
        auto *update = ui.find<MyButton>(QStringLiteral("updateButton"));
        QVERIFY(!update->isVisible());
        TestPeer::setReleases(ui.states.appVersion(), release(QStringLiteral("1.4.20"), true, false),
                              release(QStringLiteral("1.5.0"), true, false));
        QCOMPARE(bottom->height(), 125);
        QTRY_VERIFY(update->isVisible());
        QCOMPARE(update->height(), 40);
        QCOMPARE(update->width(), bottom->width());
        QCOMPARE(update->label(), ui.states.appState().text(QStringLiteral("updateVPNClient")));
        TestPeer::setReleases(ui.states.appVersion(), release(QStringLiteral("1.4.20"), true, false), std::nullopt);
        QCOMPARE(bottom->height(), 85);
        QVERIFY(!update->isVisible());
    }

    void betaReleaseShowsTheNoticeFirst()
    {
        UiWindow ui;
        TestPeer::setReceiveBeta(ui.states.appVersion(), true);
        TestPeer::setReleases(ui.states.appVersion(), release(QStringLiteral("1.4.20"), true, true),
                              release(QStringLiteral("1.5.0-beta"), true, true));
        auto *update = ui.find<MyButton>(QStringLiteral("updateButton"));
        QTRY_VERIFY(update->isVisible());
        click(update);
        QTRY_COMPARE(ui.nav().depth(), 2);
        QCOMPARE(ui.top()->objectName(), QStringLiteral("informDialog"));
        const QString notice = ui.states.appState().text(QStringLiteral("betaVersionNotificationWindows"));
        QCOMPARE(ui.top()->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(), notice);
        auto *first = ui.top()->findChild<MyButton *>(QStringLiteral("dialogButton0"));
        QCOMPARE(first->label(), capitalize(ui.states.appState().text(QStringLiteral("update"))));
        auto *close = ui.top()->findChild<MyButton *>(QStringLiteral("dialogButton1"));
        click(close);
        QTRY_COMPARE(ui.nav().depth(), 1);
    }

    void connectionLayerBlocksThePage_data()
    {
        QTest::addColumn<ConnectionProviderState>("state");
        QTest::addColumn<QString>("textKey");
        QTest::newRow("connecting") << ConnectionProviderState::connecting << QStringLiteral("connecting");
        QTest::newRow("disconnecting") << ConnectionProviderState::disconnecting << QStringLiteral("disconnecting");
        QTest::newRow("reconnecting") << ConnectionProviderState::reconnecting << QStringLiteral("reconnecting");
    }
    void connectionLayerBlocksThePage()
    {
        QFETCH(ConnectionProviderState, state);
        QFETCH(QString, textKey);
        UiWindow ui;
        auto *layer = ui.find<BlockingOverlay>(QStringLiteral("connectingOverlay"));
        QVERIFY(!layer->isVisible());
        TestPeer::setConnection(ui.states.connection(), state);
        QVERIFY(layer->isVisible());
        QCOMPARE(layer->geometry(), ui.window->rootScreen()->rect());
        QCOMPARE(ui.find<QLabel>(QStringLiteral("blockText"))->text(), ui.states.appState().text(textKey));
        // A click on the About tab button does not reach it; Tab does not leave the layer.
        auto *about = ui.find<MyTabBarButton>(QStringLiteral("tabButtonAbout"));
        clickAt(ui.window.get(), about->mapTo(ui.window.get(), about->rect().center()));
        QCOMPARE(ui.states.appState().tabController()->index(), 0);
        QVERIFY(layer->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(layer->hasFocus() || layer->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(ui.states.appState().tabController()->index(), 0);
        TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::disconnect);
        QVERIFY(!layer->isVisible());
        click(about);
        QCOMPARE(ui.states.appState().tabController()->index(), 1);
    }

    void blockTextOfOtherStates()
    {
        UiWindow ui;
        TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect);
        QCOMPARE(ui.window->rootScreen()->blockText(), QStringLiteral("Unknown state"));
        QVERIFY(!ui.find<BlockingOverlay>(QStringLiteral("connectingOverlay"))->isVisible());
    }

    void forbiddenVersionLayerStays()
    {
        UiWindow ui;
        TestPeer::setReleases(ui.states.appVersion(), release(QStringLiteral("1.4.20"), true, false, true),
                              release(QStringLiteral("1.5.0"), true, false));
        auto *layer = ui.find<BlockingOverlay>(QStringLiteral("forbiddenOverlay"));
        QVERIFY(layer->isVisible());
        QWidget *form = layer->findChild<QWidget *>(QStringLiteral("warningDialog"));
        QVERIFY(form);
        QTRY_VERIFY(form->isVisible());
        QVERIFY(form->height() > 100);
        QCOMPARE(form->width(), 393 - 40);
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(),
                 ui.states.appState().text(QStringLiteral("isForbiddenVersionDescr")));
        auto *update = form->findChild<MyButton *>(QStringLiteral("dialogButton0"));
        QCOMPARE(update->label(), ui.states.appState().text(QStringLiteral("update")));
        // From the keyboard: Tab reaches the layer's one button and stays
        // with it; a screen reader hears the warning.
        layer->setFocus();
        QTest::keyClick(layer, Qt::Key_Tab);
        QVERIFY(update->hasFocus());
        QTest::keyClick(update, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(update->hasFocus());
        QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(layer);
        QCOMPARE(spoken->text(QAccessible::Name), ui.states.appState().text(QStringLiteral("warning")));
        QCOMPARE(spoken->text(QAccessible::Description), ui.states.appState().text(QStringLiteral("isForbiddenVersionDescr")));
        click(update);
        QTest::qWait(50);
        // The layer stays, and nothing under it can be used.
        QVERIFY(layer->isVisible());
        auto *about = ui.find<MyTabBarButton>(QStringLiteral("tabButtonAbout"));
        clickAt(ui.window.get(), about->mapTo(ui.window.get(), about->rect().center()));
        QCOMPARE(ui.states.appState().tabController()->index(), 0);
    }

    void loadingLayer()
    {
        UiWindow ui;
        auto *layer = ui.find<BlockingOverlay>(QStringLiteral("loadingOverlay"));
        TestPeer::setLoading(ui.states.vpnKeys(), true);
        QVERIFY(layer->isVisible());
        TestPeer::setLoading(ui.states.vpnKeys(), false);
        QVERIFY(!layer->isVisible());
    }

    // Another program holds the store: the window is up under the loading
    // layer until the store is this client's.
    void loadingLayerWhileTheStoreIsHeld()
    {
        StateObjects::Factories f;
        f.vpnKeys = [](QObject *owner, Preferences &preferences) {
            return new VpnKeysProvider(preferences, VpnKeyNew::kRequestTimeout, owner, VpnKeysProvider::Reading::atOnce,
                                       VpnKeysProvider::Access::readWrite, VpnKeysProvider::Start::whenStoreAvailable);
        };
        UiWindow ui(f);
        auto *layer = ui.find<BlockingOverlay>(QStringLiteral("loadingOverlay"));
        QVERIFY(layer->isVisible());
        ui.states.vpnKeys().storeAvailable();
        QTRY_VERIFY(!layer->isVisible());
        QVERIFY(ui.states.vpnKeys().isLoaded());
    }

    // A store that cannot be written is told at load, in the error dialog,
    // once per run: the saves that fail later say nothing more, the keys
    // stay on the page, and "OK" closes the dialog only.
    void unsavedKeysToldOncePerRun()
    {
        // The window's store is made with it, after this. The store's folder is a file: nothing can be written there.
        const test::StoreFolderBlocked blocked;
        QVERIFY(blocked.ok());

        UiWindow ui;
        VpnKeysProvider &keys = ui.states.vpnKeys();
        QTRY_VERIFY(keys.isLoaded());
        QVERIFY(!keys.saveFailure().isEmpty());
        QTRY_VERIFY(ui.nav().topIsDialog());
        QCOMPARE(ui.top()->objectName(), QStringLiteral("keysNotSavedDialog"));
        auto *message = ui.top()->findChild<QLabel *>(QStringLiteral("dialogMessage"));
        QCOMPARE(message->text(), ui.states.appState().text(QStringLiteral("keysNotSavedError")) + keys.saveFailure());
        click(ui.top()->findChild<MyButton *>(QStringLiteral("dialogButton0")));
        QTRY_VERIFY(!ui.nav().topIsDialog());
        QCOMPARE(ui.nav().depth(), 1);

        QSignalSpy failed(&keys, &VpnKeysProvider::saveFailed);
        const VpnKeyPtr key = QCoro::waitFor(VpnKeyNew::extractFrom(
            QStringLiteral("vless://0a0a0a0a-1111-4222-8333-444444444444@a.example:443?security=tls&type=tcp#Kept"),
            KeySources()));
        QVERIFY(keys.addKey(key));
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(!ui.nav().topIsDialog());
        QCOMPARE(keys.vpnKeys().size(), 1u);
    }

    // Until the stored keys have been read, the VPN tab is blank: it does
    // not offer to add a first key to a user who has keys.
    void vpnTabBlankWhileTheKeysAreRead()
    {
        UiWindow ui;
        VpnKeysProvider &keys = ui.states.vpnKeys();
        TestPeer::setLoaded(keys, false);
        QWidget *empty = ui.find(QStringLiteral("emptyState"));
        QWidget *cards = ui.find(QStringLiteral("keyCards"));
        QVERIFY(!empty->isVisible());
        QVERIFY(!cards->isVisible());
        TestPeer::setLoaded(keys, true);
        QTRY_VERIFY(empty->isVisible());
    }

    void firewallCheckAfterFirstFrame()
    {
        UiWindow ui;
        QTRY_VERIFY(ui.window->rootScreen()->mainPage()->firewallCheckStarted());
        // The stand-in library recorded the renewed rules.
        const auto rules = [](const char *core) {
            return QJsonDocument::fromJson(hostLibState())
                .object()
                .value(QStringLiteral("firewall"))
                .toObject()
                .value(QLatin1String(core))
                .toArray();
        };
        QTRY_VERIFY(!rules("xray").isEmpty());
        QVERIFY(!rules("sing-box").isEmpty());
    }

    void stateObjectsMadeAtFirstBuild()
    {
        UiWindow ui;
        QVERIFY(ui.states.hasConnection());
        QVERIFY(ui.states.hasAppVersion());
        QVERIFY(ui.states.hasLinks()); // made by the About tab
        // The 900-second version check runs.
        QVERIFY(ui.states.appVersion().timer().isActive());
    }
};

TOVRA_TEST_GUI_MAIN(TstMainPage)
#include "tst_main_page.moc"
