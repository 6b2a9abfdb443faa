#include "main_page.h"

#include "ui/accessibility.h"
#include "state/app_state.h"
#include "state/state_objects.h"
#include "backend/app_version_provider.h"
#include "core/debug.h"
#include "core/identity.h"
#include "engine/utils.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/image_cache.h"
#include "ui/controls/my_button.h"
#include "ui/dialogs/error_dialog.h"
#include "ui/dialogs/inform_dialog.h"
#include "ui/pages/about_tab.h"
#include "ui/pages/routes.h"
#include "ui/pages/vpn_tab.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/colour_area.h"
#include "ui/widgets/my_tab_bar_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tovra {

namespace {

// The bottom bar: the version label sits over it, 20 pixels from the right
// and 8 from the bottom.
class BottomBar : public ColourArea {
public:
    BottomBar(QWidget *parent) : ColourArea(palette::silver, parent)
    {
        m_version = new QLabel(QStringLiteral("v") + QString::fromLatin1(kAppVersion), this);
        m_version->setObjectName(QStringLiteral("versionLabel"));
        applyStyle(m_version, TextStyle{palette::grey7E, 16, 400, QString::fromLatin1(kTovraFamily)});
        m_version->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_version->adjustSize();
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        m_version->move(width() - 20 - m_version->width(), height() - 8 - m_version->height());
        m_version->raise();
    }

private:
    QLabel *m_version;
};

} // namespace

MainPage::MainPage(StateObjects &states, KeyCardNew::Limits cardLimits, QWidget *parent) : QWidget(parent), m_states(states)
{
    setObjectName(QStringLiteral("mainPage"));
    AppState &appState = states.appState();
    // The tab controller lives in AppState so that any screen can switch tabs.
    if (!appState.tabController())
        appState.setTabController(new TabController(2, this));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTopBar());

    m_tabs = new QStackedWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabView"));
    // Both tabs stay alive: the VPN tab keeps its cards and their refresh
    // state while the About tab is shown.
    m_vpnTab = new VpnTab(states, cardLimits, m_tabs);
    m_aboutTab = new AboutTab(states, m_tabs);
    m_tabs->addWidget(m_vpnTab);
    m_tabs->addWidget(m_aboutTab);
    m_tabs->setCurrentIndex(appState.tabController()->index());
    column->addWidget(m_tabs, 1);
    column->addWidget(buildBottomBar());

    connect(&states.appVersion(), &AppVersionProvider::changed, this, &MainPage::refreshBottomBar);
    connect(&appState, &AppState::changed, this, [this] {
        if (m_updateButton)
            m_updateButton->setLabel(m_states.appState().text(QStringLiteral("updateVPNClient")));
    });
    refreshBottomBar();
}

QWidget *MainPage::buildTopBar()
{
    auto *bar = new ColourArea(palette::navy, this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(kTopBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(15, 15, 15, 15);
    row->setSpacing(0);
    row->setAlignment(Qt::AlignBottom);
    auto *logo = new QLabel(bar);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(40, 40);
    logo->setPixmap(ImageCache::scaled(QStringLiteral("assets/cyber_tovra.webp"), QSize(40, 40)));
    row->addWidget(logo, 0, Qt::AlignBottom);
    row->addSpacing(10);
    auto *title = new QLabel(QStringLiteral("Tovra VPN"), bar);
    title->setObjectName(QStringLiteral("title"));
    applyStyle(title, tovraVPNStyle());
    row->addWidget(title, 1, Qt::AlignVCenter);
    auto *settings = new MyButtonB(QStringLiteral("assets/settings.webp"),
                                   [this] { pushSettingsScreen(this, m_states); }, 40, bar);
    settings->setObjectName(QStringLiteral("settingsButton"));
    speakAs(settings, m_states.appState(), QStringLiteral("settings"));
    row->addWidget(settings, 0, Qt::AlignBottom);
    row->addSpacing(15);
    auto *add = new MyButtonB(QStringLiteral("assets/add.webp"), [this] { pushKeyPage(this, m_states); }, 40, bar);
    add->setObjectName(QStringLiteral("addKeyButton"));
    speakAs(add, m_states.appState(), QStringLiteral("addKey"));
    row->addWidget(add, 0, Qt::AlignBottom);
    return bar;
}

QWidget *MainPage::buildBottomBar()
{
    AppState &appState = m_states.appState();
    m_bottomBar = new BottomBar(this);
    m_bottomBar->setObjectName(QStringLiteral("bottomBar"));
    auto *column = new QVBoxLayout(m_bottomBar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_updateButton = new MyButton(appState.text(QStringLiteral("updateVPNClient")), palette::brightGreen,
                                  [this] { onUpdatePressed(); }, m_bottomBar);
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    m_updateButton->setFullWidth(true);
    m_updateButton->setLeading({QStringLiteral("assets/update_icon.webp"), QSize(24, 24), 3});
    column->addWidget(m_updateButton);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(15, 10, 15, 15);
    row->setSpacing(15);
    m_vpnTabButton = new MyTabBarButton(appState, 0, QStringLiteral("assets/win.webp"), QStringLiteral("tabVPN"),
                                        [this] { m_states.appState().changeTab(0); }, m_bottomBar);
    m_vpnTabButton->setObjectName(QStringLiteral("tabButtonVpn"));
    m_aboutTabButton =
        new MyTabBarButton(appState, 1, QStringLiteral("assets/cyber_tovra.webp"), QStringLiteral("tabAbout"),
                           [this] { m_states.appState().changeTab(1); }, m_bottomBar);
    m_aboutTabButton->setObjectName(QStringLiteral("tabButtonAbout"));
    row->addWidget(m_vpnTabButton, 1);
    row->addWidget(m_aboutTabButton, 1);
    column->addLayout(row);
    return m_bottomBar;
}

void MainPage::refreshBottomBar()
{
    const bool offered = m_states.appVersion().hasOptionalUpdate();
    m_updateButton->setVisible(offered);
    m_bottomBar->setFixedHeight(offered ? kBottomBarWithUpdateHeight : kBottomBarHeight);
}

void MainPage::onTabChanged(int index)
{
    m_tabs->setCurrentIndex(index);
    m_vpnTabButton->update();
    m_aboutTabButton->update();
}

void MainPage::onUpdatePressed()
{
    const std::optional<AppVersion> &release = m_states.appVersion().newRelease();
    if (!release || !release->hasDownloadUrl())
        return;
    const QString url = release->downloadUrls.first();
    AppState &appState = m_states.appState();
    if (release->isBeta) {
        QPointer<MainPage> self(this);
        InformDialog::show(this, appState.text(QStringLiteral("betaVersionNotificationWindows")),
                           {DialogButton{capitalize(appState.text(QStringLiteral("update"))),
                                         [self, url] {
                                             if (self)
                                                 showNewVersionDialog(self, self->m_states, url);
                                         }},
                            DialogButton{appState.text(QStringLiteral("close")), nullptr}});
    } else if (release->isStable) {
        showNewVersionDialog(this, m_states, url);
    }
}

void MainPage::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    QTimer::singleShot(0, this, &MainPage::afterFirstFrame);
}

void MainPage::afterFirstFrame()
{
    // 1. The firewall rules, started; errors come up in the error dialog.
    m_firewallStarted = true;
    QPointer<MainPage> self(this);
    utils::handleFirewallRules([self](const QString &text) {
        if (self)
            showErrorDialog(self, self->m_states.appState(), text);
    });
    // 2. Every tab change redraws the page.
    connect(m_states.appState().tabController(), &TabController::indexChanged, this, &MainPage::onTabChanged);
    onTabChanged(m_states.appState().tabController()->index());
}

} // namespace tovra
