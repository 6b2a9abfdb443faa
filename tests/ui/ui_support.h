#pragma once

// Screens under test: the real window at its real size (393 x 752), offscreen,
// with the state objects the test puts in, in an installation directory of
// its own whose assets are the build's.

#include "app/my_app.h"
#include "app/root_screen.h"
#include "backend/allowed_domains.h"
#include "backend/app_version_provider.h"
#include "backend/links_provider.h"
#include "core/settings.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "state/state_objects.h"
#include "test_peer.h"
#include "test_support.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace tovra::test {

// A fresh installation directory (see enterFreshInstallationDir) with the
// build's assets.
inline QString enterUiInstallationDir()
{
    const QString dir = enterFreshInstallationDir();
    QFile::link(runDir() + QStringLiteral("/assets"), dir + QStringLiteral("/assets"));
    return dir;
}

// The installation settings of the windows this test program makes: each
// UiWindow's registry starts with a copy of them, as the client's does with
// what it read at start-up. Fixtures fill in what their screens reach (the
// fake service's endpoints, a probe URL) before making a window.
inline Settings &windowSettings()
{
    static Settings settings;
    return settings;
}
// The allowed-domain list each UiWindow's registry starts with (as if a
// refresh had given it).
inline QStringList &windowAllowedDomains()
{
    static QStringList domains;
    return domains;
}

// The client's window with the root screen built.
struct UiWindow {
    explicit UiWindow(StateObjects::Factories factories = {}, KeyCardNew::Limits cardLimits = {})
        : states(std::move(factories), &owner)
    {
        states.setSettings(windowSettings());
        states.allowedDomains().domains() = windowAllowedDomains();
        MyApp::Options o;
        o.keyCard = cardLimits;
        o.trayAvailable = [] { return false; };
        o.exitProcess = [this](int code) { exitCodes << code; };
        window = std::make_unique<MyApp>(states, o);
        window->setUpWindow();
        window->resize(MyApp::kInitialWidth, MyApp::kInitialHeight);
        window->show();
        window->run();
        TestPeer::stopRefresh(states.connection());
        QApplication::setActiveWindow(window.get());
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the test window was not exposed");
    }
    ~UiWindow() { window.reset(); }

    Navigator &nav() const { return *window->navigator(); }
    template <typename T = QWidget> T *find(const QString &name) const { return window->findChild<T *>(name); }
    // The widget of the top-most route.
    QWidget *top() const { return nav().topWidget(); }

    QObject owner;
    StateObjects states;
    std::unique_ptr<MyApp> window;
    QList<int> exitCodes;
};

// Pointer gestures as a user makes them.
inline void hover(QWidget *w)
{
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    QEnterEvent enter(local, w->mapTo(w->window(), local), w->mapToGlobal(local));
    QApplication::sendEvent(w, &enter);
}
inline void unhover(QWidget *w)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}
inline void click(QWidget *w, QPoint pos = QPoint())
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, pos.isNull() ? w->rect().center() : pos);
}

// A click at a point of the window, delivered to the widget found there, as
// the window system does.
inline void clickAt(QWidget *window, QPoint pos)
{
    QWidget *target = window->childAt(pos);
    if (!target)
        target = window;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(window, pos));
}

} // namespace tovra::test
