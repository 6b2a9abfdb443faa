// The end of the run with a screen open and its work under way: the window
// and every screen go before the state objects they hold references to.

#include "ui_support.h"

#include "app/quit.h"
#include "backend/app_version.h"
#include "core/settings.h"
#include "fake_service.h"
#include "state/app_state.h"
#include "ui/dialogs/change_location_dialog.h"
#include "ui/dialogs/new_version_dialog.h"
#include "ui/widgets/my_tab_bar_button.h"

#include <QLineEdit>
#include <QPointer>

using namespace tovra;
using namespace tovra::test;
using fake::Reply;

namespace {

const QString kInstallerName = QStringLiteral("WINDOWS_TovraVPN_1.5.0_setup.exe");

enum class Screen { tabBarButton, locationDialog, updateDialog };

VpnKeyPtr keyWithLocations(int count)
{
    auto k = std::make_shared<VpnKeyNew>();
    k->id = QStringLiteral("key-1");
    k->title = QStringLiteral("Key");
    for (int i = 0; i < count; ++i) {
        auto e = std::make_shared<VlessStaticNew>();
        e->tag = QStringLiteral("tag-%1").arg(i);
        e->title = QStringLiteral("Location %1").arg(i + 1);
        e->ping = 40 + i;
        k->vlessStatics.push_back(e);
    }
    return k;
}

} // namespace

Q_DECLARE_METATYPE(Screen)

class TstEndOfRun : public QObject {
    Q_OBJECT

    std::unique_ptr<fake::FakeService> m_service;

private slots:
    void init()
    {
        enterUiInstallationDir();
        m_service = std::make_unique<fake::FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        windowSettings() = m_service->settings();
        trustExtraCaFiles(windowSettings().extraCaFiles);
    }
    void cleanup() { m_service.reset(); }

    void screensGoBeforeStateObjects_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::newRow("tab bar button, tab change under way") << Screen::tabBarButton;
        QTest::newRow("location dialog, search typed") << Screen::locationDialog;
        QTest::newRow("update dialog, download under way") << Screen::updateDialog;
    }
    void screensGoBeforeStateObjects()
    {
        QFETCH(Screen, screen);
        Reply slow;
        slow.body = QByteArray(512 * 1024, 'u');
        slow.chunkSize = 8 * 1024;
        slow.chunkDelayMs = 50;
        m_service->script(QStringLiteral("update"), "GET", QStringLiteral("/files/") + kInstallerName, slow);

        UiWindow ui;
        QPointer<QWidget> open;
        QPointer<UpdateDownload> download;
        switch (screen) {
        case Screen::tabBarButton: {
            auto *about = ui.find<MyTabBarButton>(QStringLiteral("tabButtonAbout"));
            QVERIFY(about);
            hover(about);
            click(about);
            QCOMPARE(ui.states.appState().tabController()->index(), 1);
            // Pressed again and held: the press and a repaint are pending.
            QTest::mousePress(about, Qt::LeftButton, {}, about->rect().center());
            about->update();
            open = about;
            break;
        }
        case Screen::locationDialog: {
            TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect, keyWithLocations(30));
            ChangeLocationDialog::show(ui.window->rootScreen(), ui.states);
            QTRY_COMPARE(ui.nav().depth(), 2);
            auto *dialog = qobject_cast<ChangeLocationDialog *>(ui.top());
            QVERIFY(dialog);
            QCoreApplication::processEvents();
            QTest::keyClicks(dialog->searchField()->edit(), QStringLiteral("Loc"));
            open = dialog;
            break;
        }
        case Screen::updateDialog: {
            AppVersion newer;
            newer.isStable = true;
            newer.downloadUrls = {m_service->updateBaseUrl() + kInstallerName};
            TestPeer::setReleases(ui.states.appVersion(), AppVersion(), newer);
            auto *updateButton = ui.find<QWidget>(QStringLiteral("updateButton"));
            QVERIFY(updateButton);
            QTRY_VERIFY(updateButton->isVisible());
            click(updateButton);
            QTRY_VERIFY(qobject_cast<NewVersionDialog *>(ui.top()));
            auto *dialog = qobject_cast<NewVersionDialog *>(ui.top());
            download = dialog->download();
            QVERIFY2(download, "the download ended before it started");
            QTRY_VERIFY_WITH_TIMEOUT(!download || download->receivedBytes() > 0, 20000);
            QVERIFY2(download && download->downloadPercent() < 100, "the download ended before the end of the run");
            open = dialog;
            break;
        }
        }
        QVERIFY(open);

        // Each state object, as it goes, finds no screen left.
        QList<QObject *> stateObjects{&ui.states.appState(), &ui.states.vpnKeys(), &ui.states.connection(),
                                      &ui.states.appVersion(), &ui.states.links()};
        int goneWithScreenOpen = 0;
        int gone = 0;
        for (QObject *o : stateObjects)
            connect(o, &QObject::destroyed, this, [&] {
                ++gone;
                if (open || ui.window)
                    ++goneWithScreenOpen;
            });

        endRun(std::move(ui.window), ui.states);
        QVERIFY(!open);
        QCOMPARE(gone, int(stateObjects.size()));
        QCOMPARE(goneWithScreenOpen, 0);
        QVERIFY(!ui.states.hasConnection());
        QVERIFY(!ui.states.hasAppVersion());
        // Whatever the download still does reaches nothing freed.
        QTRY_VERIFY_WITH_TIMEOUT(!download, 20000);
        QVERIFY(ui.exitCodes.isEmpty());
    }
};

TOVRA_TEST_GUI_MAIN(TstEndOfRun)
#include "tst_end_of_run.moc"
