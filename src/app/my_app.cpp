#include "my_app.h"

#include "app/app_icon.h"
#include "app/quit.h"
#include "app/root_screen.h"
#include "state/state_objects.h"
#include "core/debug.h"
#include "ui/navigator.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace tovra {

namespace {
const QString kTitle = QStringLiteral("Tovra VPN");
const QString kIconPath = QStringLiteral("assets/app_icon.ico");
} // namespace

MyApp::MyApp(StateObjects &states, Options options, QWidget *parent)
    : QWidget(parent), m_states(states), m_options(std::move(options))
{
    if (!m_options.exitProcess)
        m_options.exitProcess = [](int code) { QCoreApplication::exit(code); };

    // The root screen: the main page and its overlays are placed here when
    // the root screen is built (run()).
    m_rootPage = new QWidget;
    m_rootPage->setObjectName(QStringLiteral("rootScreen"));
    m_rootPage->setAutoFillBackground(true);
    QPalette pal = m_rootPage->palette();
    pal.setColor(QPalette::Window, QColor(0xC3, 0xC3, 0xC3));
    m_rootPage->setPalette(pal);
    m_rootLayout = new QVBoxLayout(m_rootPage);
    m_rootLayout->setContentsMargins(0, 0, 0, 0);
    m_rootLayout->setSpacing(0);

    m_navigator = new Navigator(m_rootPage, this);
    // The window itself holds the focus at start, so that no control shows
    // the focus rectangle before the user hovers or tabs to it.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_navigator);
}

MyApp::~MyApp()
{
    if (m_tray)
        m_tray->hide();
}

void MyApp::setUpWindow()
{
    setWindowTitle(kTitle);
    setWindowIcon(appIcon());
    // Resizable and maximisable: the ordinary window flags.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kInitialWidth, kInitialHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

const QIcon &MyApp::appIcon()
{
    // Not isNull(): that would decode the file.
    if (!m_appIcon)
        m_appIcon = deferredIcon([path = QDir::current().filePath(kIconPath)] { return loadIcoIcon(path); });
    return *m_appIcon;
}

void MyApp::setUpTray()
{
    if (m_tray)
        return;
    m_tray = new QSystemTrayIcon(appIcon(), this);
    m_tray->setToolTip(kTitle);
    // A right click opens this menu (the platform shows it).
    m_trayMenu = new QMenu(this);
    QAction *quitAction = m_trayMenu->addAction(QStringLiteral("Quit"));
    connect(quitAction, &QAction::triggered, this, &MyApp::quit);
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, &MyApp::onTrayActivated);
    // Shown where a tray exists; elsewhere the platform shows it as soon as
    // one appears.
    if (m_options.trayAvailable())
        m_tray->show();
}

void MyApp::showAndFocus()
{
    show();
    raise();
    activateWindow();
}

void MyApp::run()
{
    if (m_built)
        return;
    m_built = true;
    // The root screen's first build is the first use of AppState,
    // ConnectionProvider and AppVersionProvider.
    m_rootScreen = new RootScreen(m_states, m_options.keyCard, m_rootPage);
    m_rootLayout->addWidget(m_rootScreen);
}

void MyApp::closeEvent(QCloseEvent *event)
{
    // The window is never closed: the process and any connection go on.
    event->ignore();
    onWindowClose();
}

void MyApp::onWindowClose()
{
    if (m_quitting)
        return;
    setWindowState(windowState() | Qt::WindowMinimized);
    // Without a system tray there would be no way back to a hidden window:
    // it stays minimised on the task bar.
    if (!m_options.trayAvailable())
        return;
    // Hidden, the window has no task-bar button; showing it again (tray click)
    // brings the button back with it.
    hide();
}

void MyApp::bringToFront()
{
    if (m_quitting)
        return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MyApp::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        bringToFront();
}

void MyApp::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    TDEBUG() << "Quit";
    // 1. Disconnect (its synchronous part clears the system proxy), and the
    // requests in flight aborted: they unwind during the wait below.
    startDisconnectForQuit(m_states);
    stopNetworkForQuit(m_states);
    // 2. Tray listener away.
    if (m_tray)
        disconnect(m_tray, nullptr, this, nullptr);
    // 3. Tray icon away.
    if (m_tray)
        m_tray->hide();
    // 4. Window minimised (a window hidden to the tray stays hidden).
    if (isVisible())
        showMinimized();
    // 5, 6. One second, then the process ends with code 0. The proxy cores
    // end with the client through the native library's job.
    QTimer::singleShot(m_options.quitDelayMs, this, [this] { m_options.exitProcess(0); });
}

void MyApp::onExitRequested()
{
    if (!m_quitting) {
        quit();
        return;
    }
    // Asked again while quitting: the proxy is already cleared, end now.
    m_options.exitProcess(0);
}

} // namespace tovra
