#include "settings_screen.h"

#include "ui/accessibility.h"
#include "state/app_state.h"
#include "state/state_objects.h"
#include "backend/app_version_provider.h"
#include "engine/connection_provider.h"
#include "i18n/locale_custom.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/my_button.h"
#include "ui/navigator.h"
#include "ui/pages/routes.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/colour_area.h"
#include "ui/widgets/layout_refresh.h"
#include "ui/widgets/my_setting.h"
#include "ui/widgets/settings_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

QString languageRowName(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("languageRussian");
    case 1:
        return QStringLiteral("languageEnglish");
    default:
        return QStringLiteral("languageRow%1").arg(index);
    }
}

} // namespace

SettingsScreen::SettingsScreen(StateObjects &states, QWidget *parent) : QWidget(parent), m_states(states)
{
    setObjectName(QStringLiteral("settingsScreen"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildTopBar());

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it shows no focus, and it scrolls to
    // whichever of its controls takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    auto *centre = new QHBoxLayout(content);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    m_column = new QWidget(content);
    m_column->setObjectName(QStringLiteral("settingsColumn"));
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, kSectionGap, 0, kSectionGap);
    column->setSpacing(kSectionGap);
    centre->addStretch(1);
    centre->addWidget(m_column);
    centre->addStretch(1);
    m_scroll->setWidget(content);
    content->setAutoFillBackground(false); // the page's blue shows through
    page->addWidget(m_scroll, 1);

    buildLanguageSection();
    buildModeSection();
    buildBetaSection();
    column->addWidget(m_language);
    column->addWidget(m_mode);
    column->addWidget(m_beta);
    column->addStretch(1);

    connect(&states.appState(), &AppState::changed, this, &SettingsScreen::refreshTexts);
    connect(&states.connection(), &ConnectionProvider::changed, this, &SettingsScreen::refreshMode);
    connect(&states.appVersion(), &AppVersionProvider::changed, this, &SettingsScreen::refreshBeta);
    refreshTexts();
}

QWidget *SettingsScreen::buildTopBar()
{
    // In the page's own blue, as every full page: the navy bar is the main
    // page's.
    auto *bar = new ColourArea(palette::blue, this);
    bar->setObjectName(QStringLiteral("settingsTopBar"));
    bar->setFixedHeight(kTopBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(15, 15, 15, 15);
    row->setSpacing(0);
    row->addStretch(1);
    auto *close = new MyButtonB(
        QStringLiteral("assets/close.webp"),
        [this] {
            if (Navigator *nav = Navigator::of(this))
                nav->maybePop();
        },
        40, bar);
    close->setObjectName(QStringLiteral("settingsClose"));
    speakAs(close, m_states.appState(), QStringLiteral("close"));
    row->addWidget(close, 0, Qt::AlignBottom);
    return bar;
}

void SettingsScreen::buildLanguageSection()
{
    AppState &s = m_states.appState();
    m_language = new SettingsSection(s.text(QStringLiteral("settingLanguage")), Qt::AlignHCenter, this);
    m_language->setObjectName(QStringLiteral("languageSection"));
    const QList<const LocaleTable *> tables = LocaleCustom::locales();
    for (int i = 0; i < tables.size(); ++i) {
        const LocaleTable *table = tables[i];
        // Each language keeps its own name in every language.
        auto *row = new MySetting(LocaleCustom::localeName(*table), false,
                                  [this, table] { m_states.appState().changeLocale(*table); });
        row->setObjectName(languageRowName(i));
        m_language->addRow(row);
        m_languageRows << row;
    }
}

void SettingsScreen::buildModeSection()
{
    AppState &s = m_states.appState();
    m_mode = new SettingsSection(s.text(QStringLiteral("connectMode")), Qt::AlignHCenter, this);
    m_mode->setObjectName(QStringLiteral("modeSection"));
    // Always enabled: the controller keeps the mode for the next connect.
    m_vpnRow = new MySetting(s.text(QStringLiteral("connectVpnMode")), false,
                             [this] { m_states.connection().changeConnectMode(ConnectMode::vpn); });
    m_vpnRow->setObjectName(QStringLiteral("modeVpn"));
    m_proxyRow = new MySetting(s.text(QStringLiteral("connectProxyMode")), false,
                               [this] { m_states.connection().changeConnectMode(ConnectMode::proxy); });
    m_proxyRow->setObjectName(QStringLiteral("modeProxy"));
    m_mode->addRow(m_vpnRow);
    m_mode->addRow(m_proxyRow);
}

void SettingsScreen::buildBetaSection()
{
    AppState &s = m_states.appState();
    m_beta = new SettingsSection(s.text(QStringLiteral("betaTesting")), Qt::AlignLeft, this);
    m_beta->setObjectName(QStringLiteral("betaSection"));
    m_receiveBetaRow = new MySetting(s.text(QStringLiteral("receiveBeta")), false,
                                     [this] { m_states.appVersion().changeIsReseiveBetaVersion(true); });
    m_receiveBetaRow->setObjectName(QStringLiteral("betaReceive"));
    m_notReceiveBetaRow = new MySetting(s.text(QStringLiteral("notReceiveBeta")), false,
                                        [this] { m_states.appVersion().changeIsReseiveBetaVersion(false); });
    m_notReceiveBetaRow->setObjectName(QStringLiteral("betaNotReceive"));
    m_beta->addRow(m_receiveBetaRow);
    m_beta->addRow(m_notReceiveBetaRow);

    // The way back to the stable release: the notice and the button below it.
    m_returnBlock = new QWidget;
    m_returnBlock->setObjectName(QStringLiteral("betaReturn"));
    auto *block = new QVBoxLayout(m_returnBlock);
    block->setContentsMargins(0, 4, 0, 9);
    block->setSpacing(15);
    m_returnText = new QLabel(s.text(QStringLiteral("betaVersionReturn")), m_returnBlock);
    m_returnText->setObjectName(QStringLiteral("betaReturnText"));
    m_returnText->setWordWrap(true);
    m_returnText->setTextFormat(Qt::PlainText);
    m_returnText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    applyStyle(m_returnText, dialogMessageStyle());
    block->addWidget(m_returnText);
    m_returnButton = new MyButton(s.text(QStringLiteral("return")), palette::silver, [this] { onReturnPressed(); }, m_returnBlock);
    m_returnButton->setObjectName(QStringLiteral("betaReturnButton"));
    block->addWidget(m_returnButton, 0, Qt::AlignHCenter);
    m_beta->addRow(m_returnBlock, true);
}

void SettingsScreen::refreshTexts()
{
    AppState &s = m_states.appState();
    m_language->setTitle(s.text(QStringLiteral("settingLanguage")));
    m_mode->setTitle(s.text(QStringLiteral("connectMode")));
    m_beta->setTitle(s.text(QStringLiteral("betaTesting")));
    m_vpnRow->setLabel(s.text(QStringLiteral("connectVpnMode")));
    m_proxyRow->setLabel(s.text(QStringLiteral("connectProxyMode")));
    m_receiveBetaRow->setLabel(s.text(QStringLiteral("receiveBeta")));
    m_notReceiveBetaRow->setLabel(s.text(QStringLiteral("notReceiveBeta")));
    m_returnText->setText(s.text(QStringLiteral("betaVersionReturn")));
    m_returnButton->setLabel(s.text(QStringLiteral("return")));
    refreshLanguage();
    refreshMode();
    refreshBeta();
    invalidateLayouts(this);
}

void SettingsScreen::refreshLanguage()
{
    const LocaleTable *current = &m_states.appState().localeCustom().currentLocale();
    const QList<const LocaleTable *> tables = LocaleCustom::locales();
    for (int i = 0; i < m_languageRows.size() && i < tables.size(); ++i)
        m_languageRows[i]->setSelected(tables[i] == current);
}

void SettingsScreen::refreshMode()
{
    const ConnectMode mode = m_states.connection().connectMode();
    m_vpnRow->setSelected(mode == ConnectMode::vpn);
    m_proxyRow->setSelected(mode == ConnectMode::proxy);
}

void SettingsScreen::refreshBeta()
{
    const AppVersionProvider &v = m_states.appVersion();
    m_receiveBetaRow->setSelected(v.isReceiveBeta());
    m_notReceiveBetaRow->setSelected(!v.isReceiveBeta());
    m_returnBlock->setVisible(v.hasReverseToStable());
}

void SettingsScreen::onReturnPressed()
{
    // The record may have gone with a later check: then the press does nothing.
    const std::optional<AppVersion> &older = m_states.appVersion().oldRelease();
    if (!older || older->downloadUrls.isEmpty())
        return;
    showNewVersionDialog(this, m_states, older->downloadUrls.first());
}

void SettingsScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::blue);
}

void SettingsScreen::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    m_column->setFixedWidth(std::max(0, std::min(width() - 30, kMaxColumnWidth)));
}

} // namespace tovra
