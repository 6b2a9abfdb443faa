#pragma once

#include "ui/widgets/key_card.h"

#include <QWidget>

class QStackedWidget;

namespace tovra {

class MyButton;
class MyButtonB;
class MyTabBarButton;
class StateObjects;
class VpnTab;

// The content of the window: the navy top bar (logo, title, settings and add
// buttons), the two tabs (VPN, About) and the silver bottom bar with the tab
// buttons, the version label and, while a newer version is offered, the
// update button. Once the window has shown its first frame it starts the
// firewall rule check.
class MainPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopBarHeight = 76;
    static constexpr int kBottomBarHeight = 85;
    static constexpr int kBottomBarWithUpdateHeight = 125;

    explicit MainPage(StateObjects &states, KeyCardNew::Limits cardLimits = {}, QWidget *parent = nullptr);

    VpnTab *vpnTab() const { return m_vpnTab; }
    QWidget *aboutTab() const { return m_aboutTab; }
    QStackedWidget *tabView() const { return m_tabs; }
    QWidget *bottomBar() const { return m_bottomBar; }
    MyButton *updateButton() const { return m_updateButton; }
    MyTabBarButton *tabButton(int index) const { return index == 0 ? m_vpnTabButton : m_aboutTabButton; }
    bool firewallCheckStarted() const { return m_firewallStarted; }

    // The update button's action: the beta notice first for a release marked
    // beta, else the update dialog for a stable one.
    void onUpdatePressed();

protected:
    void showEvent(QShowEvent *) override;

private:
    QWidget *buildTopBar();
    QWidget *buildBottomBar();
    void refreshBottomBar();
    void onTabChanged(int index);
    void afterFirstFrame();

    StateObjects &m_states;
    QStackedWidget *m_tabs;
    VpnTab *m_vpnTab;
    QWidget *m_aboutTab;
    QWidget *m_bottomBar = nullptr;
    MyButton *m_updateButton = nullptr;
    MyTabBarButton *m_vpnTabButton = nullptr;
    MyTabBarButton *m_aboutTabButton = nullptr;
    bool m_firstFrameSeen = false;
    bool m_firewallStarted = false;
};

} // namespace tovra
