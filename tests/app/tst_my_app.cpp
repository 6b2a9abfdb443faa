#include "test_support.h"

#include "app/my_app.h"
#include "state/state_objects.h"
#include "core/dll.h"
#include "ui/navigator.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>

using namespace tovra;

namespace {

QJsonValue proxyState()
{
    return QJsonDocument::fromJson(test::hostLibState()).object().value(QStringLiteral("proxy"));
}

// A window as the start-up sequence makes it, with the tray decision and the
// end of the process replaced.
struct Window {
    explicit Window(bool trayAvailable, int quitDelayMs = MyApp::kQuitDelayMs)
    {
        MyApp::Options o;
        o.trayAvailable = [trayAvailable] { return trayAvailable; };
        o.quitDelayMs = quitDelayMs;
        o.exitProcess = [this](int code) { exitCodes << code; };
        app = std::make_unique<MyApp>(states, o);
        app->setUpWindow();
        app->showAndFocus();
        app->setUpTray();
    }
    StateObjects states;
    std::unique_ptr<MyApp> app;
    QList<int> exitCodes;
};

} // namespace

class TstMyApp : public QObject {
    Q_OBJECT
private slots:
    void init();
    void windowConstants();
    void trayIconAndMenu();
    void closeHidesAndTrayClickRestores();
    void closeWithoutTrayOnlyMinimises();
    void restoresMaximisedWindow();
    void quitClearsProxyAndEndsAfterOneSecond();
    void secondExitRequestEndsAtOnce();
};

void TstMyApp::init()
{
    Dll::unloadForTesting();
    const QString dir = test::enterFreshInstallationDir();
    QFile::link(test::runDir() + QStringLiteral("/assets"), dir + QStringLiteral("/assets"));
}

void TstMyApp::windowConstants()
{
    Window w(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.app.get()));
    QCOMPARE(w.app->windowTitle(), QStringLiteral("Tovra VPN"));
    QCOMPARE(w.app->size(), QSize(393, 752));
    QCOMPARE(w.app->minimumSize(), QSize(393, 600));
    QCOMPARE(w.app->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); // resizable
    QVERIFY(w.app->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(w.app->windowFlags() & Qt::WindowCloseButtonHint);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(qAbs(w.app->geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(w.app->geometry().center().y() - screen.center().y()) <= 1);
    QVERIFY(!w.app->windowIcon().isNull());
    // The navigator fills the window with the root screen at its root.
    QCOMPARE(w.app->navigator()->depth(), 1);
    QCOMPARE(w.app->navigator()->size(), w.app->size());
}

void TstMyApp::trayIconAndMenu()
{
    Window w(true);
    QSystemTrayIcon *tray = w.app->trayIcon();
    QVERIFY(tray);
    QCOMPARE(tray->toolTip(), QStringLiteral("Tovra VPN"));
    QVERIFY(!tray->icon().isNull());
    QCOMPARE(tray->contextMenu(), w.app->trayMenu());
    const QList<QAction *> actions = w.app->trayMenu()->actions();
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions[0]->text(), QStringLiteral("Quit"));
    QVERIFY(actions[0]->isEnabled());
    QVERIFY(!actions[0]->isCheckable());
}

void TstMyApp::closeHidesAndTrayClickRestores()
{
    Window w(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.app.get()));
    QVERIFY(!w.app->close()); // the close button does not close it
    QVERIFY(w.app->isHidden());
    QVERIFY(w.exitCodes.isEmpty());
    QVERIFY(!w.app->isQuitting());

    // Meanwhile another window has the focus.
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());

    // A right click is the platform's menu; it does not bring the window back.
    emit w.app->trayIcon()->activated(QSystemTrayIcon::Context);
    QVERIFY(w.app->isHidden());

    emit w.app->trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w.app->isVisible());
    QVERIFY(!(w.app->windowState() & Qt::WindowMinimized));
    QVERIFY(QTest::qWaitForWindowExposed(w.app.get()));
    QTRY_VERIFY(w.app->isActiveWindow());
}

void TstMyApp::closeWithoutTrayOnlyMinimises()
{
    Window w(false);
    QVERIFY(QTest::qWaitForWindowExposed(w.app.get()));
    QVERIFY(!w.app->close());
    QVERIFY(w.app->isVisible());
    QVERIFY(w.app->windowState() & Qt::WindowMinimized);
    QVERIFY(w.exitCodes.isEmpty());
}

void TstMyApp::restoresMaximisedWindow()
{
    Window w(true);
    w.app->showMaximized();
    QVERIFY(w.app->windowState() & Qt::WindowMaximized);
    w.app->close();
    QVERIFY(w.app->isHidden());
    w.app->bringToFront();
    QVERIFY(w.app->isVisible());
    QCOMPARE(w.app->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized), Qt::WindowMaximized);
}

void TstMyApp::quitClearsProxyAndEndsAfterOneSecond()
{
    Window w(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.app.get()));
    QVERIFY(Dll::setSystemProxy(20808)); // connected in proxy mode
    QVERIFY(proxyState().isObject());

    QElapsedTimer took;
    took.start();
    w.app->trayMenu()->actions().first()->trigger();
    // Synchronous part: proxy cleared, tray icon away, window minimised.
    QVERIFY(proxyState().isNull());
    QVERIFY(w.app->isQuitting());
    QVERIFY(!w.app->trayIcon()->isVisible());
    QVERIFY(w.app->windowState() & Qt::WindowMinimized);
    QVERIFY(w.exitCodes.isEmpty());

    // The tray no longer answers, and closing changes nothing either.
    emit w.app->trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w.app->windowState() & Qt::WindowMinimized);
    // A second "Quit" starts nothing new.
    w.app->quit();

    QTRY_COMPARE_WITH_TIMEOUT(w.exitCodes, QList<int>{0}, 20000);
    QVERIFY2(took.elapsed() >= 990, qPrintable(QString::number(took.elapsed())));
    QTest::qWait(50);
    QCOMPARE(w.exitCodes, QList<int>{0});
}

void TstMyApp::secondExitRequestEndsAtOnce()
{
    Window w(true, 60000);
    QVERIFY(Dll::setSystemProxy(20808));
    w.app->onExitRequested();
    QVERIFY(proxyState().isNull());
    QVERIFY(w.exitCodes.isEmpty());
    w.app->onExitRequested();
    QCOMPARE(w.exitCodes, QList<int>{0});
}

TOVRA_TEST_GUI_MAIN(TstMyApp)
#include "tst_my_app.moc"
