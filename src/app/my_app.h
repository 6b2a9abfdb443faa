#pragma once

#include "ui/widgets/key_card.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QVBoxLayout;

namespace tovra {

class Navigator;
class RootScreen;
class StateObjects;

// Injectable parts of the window's behaviour (tests replace them).
struct MyAppOptions {
    // Whether the desktop shows a system tray now. Without one, hiding the
    // window would leave no way back to it.
    std::function<bool()> trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // The wait between the start of "Quit" and the end of the process.
    int quitDelayMs = 1000;
    // Ends the process with a code; by default leaves the event loop.
    std::function<void(int)> exitProcess;
    // The key cards' time limits.
    KeyCardNew::Limits keyCard;
};

// The client's one window and its tray icon. The window hosts the navigator
// whose root page is the root screen. Its close button hides the client to
// the tray; only the tray menu's "Quit" (or the system asking the process to
// end) ends it.
class MyApp : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 393;
    static constexpr int kInitialHeight = 752;
    static constexpr int kMinimumWidth = 393;
    static constexpr int kMinimumHeight = 600;
    static constexpr int kQuitDelayMs = 1000;

    using Options = MyAppOptions;

    explicit MyApp(StateObjects &states, Options options = Options(), QWidget *parent = nullptr);
    ~MyApp() override;

    // Title, sizes, icon, centred on the screen.
    void setUpWindow();
    // Tray icon "assets/app_icon.ico" with tooltip and the one-item menu.
    void setUpTray();
    // Shows the window and gives it the focus.
    void showAndFocus();

    // Builds the root screen (first use of the application state) inside the
    // navigator.
    void run();

    Navigator *navigator() const { return m_navigator; }
    // The root screen, once run() has built it.
    RootScreen *rootScreen() const { return m_rootScreen; }
    StateObjects &states() const { return m_states; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QMenu *trayMenu() const { return m_trayMenu; }
    bool isQuitting() const { return m_quitting; }

    // The close button: hide to the tray (minimise only without a tray).
    void onWindowClose();
    // A left click on the tray icon: the window to the front, focused.
    void bringToFront();
    // The tray's "Quit": disconnect, tray listener and icon away, window
    // minimised, then the process ends with code 0 after quitDelayMs.
    void quit();
    // An operating-system request to end: the same path as "Quit"; a second
    // request while quitting ends the process at once.
    void onExitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // The application icon, read once for the window and the tray.
    const QIcon &appIcon();

    StateObjects &m_states;
    Options m_options;
    RootScreen *m_rootScreen = nullptr;
    Navigator *m_navigator = nullptr;
    QWidget *m_rootPage = nullptr;
    QVBoxLayout *m_rootLayout = nullptr;
    QPointer<QSystemTrayIcon> m_tray;
    QMenu *m_trayMenu = nullptr;
    // Made once; its file is decoded when first shown.
    std::optional<QIcon> m_appIcon;
    bool m_quitting = false;
    bool m_built = false;
};

} // namespace tovra
