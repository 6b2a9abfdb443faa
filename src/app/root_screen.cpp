#include "root_screen.h"

#include "state/app_state.h"
#include "state/state_objects.h"
#include "ui/accessibility.h"
#include "backend/app_version_provider.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "ui/controls/spinner.h"
#include "ui/dialogs/error_dialog.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/pages/main_page.h"
#include "ui/pages/routes.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/blocking_overlay.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tovra {

namespace {
Spinner *whiteSpinner(QWidget *parent)
{
    auto *s = new Spinner(palette::white, 4, parent);
    s->setFixedSize(36, 36);
    return s;
}
} // namespace

RootScreen::RootScreen(StateObjects &states, KeyCardNew::Limits cardLimits, QWidget *parent) : QWidget(parent), m_states(states)
{
    setObjectName(QStringLiteral("rootScreen"));
    // First use of the state objects the root screen reads.
    AppState &appState = states.appState();
    ConnectionProvider &connection = states.connection();
    AppVersionProvider &appVersion = states.appVersion();
    VpnKeysProvider &keys = states.vpnKeys();

    m_mainPage = new MainPage(states, cardLimits, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mainPage);

    // 2. Connection progress.
    m_connecting = new BlockingOverlay(this);
    m_connecting->setObjectName(QStringLiteral("connectingOverlay"));
    {
        auto *column = new QVBoxLayout(m_connecting);
        column->setAlignment(Qt::AlignCenter);
        column->addWidget(whiteSpinner(m_connecting), 0, Qt::AlignHCenter);
        column->addSpacing(20);
        m_connectingText = new QLabel(m_connecting);
        m_connectingText->setObjectName(QStringLiteral("blockText"));
        applyStyle(m_connectingText, TextStyle{palette::white, 20, 400, QString::fromLatin1(kRobotoMonoFamily)});
        m_connectingText->setAlignment(Qt::AlignCenter);
        column->addWidget(m_connectingText, 0, Qt::AlignHCenter);
    }
    // 3. Forbidden version.
    m_forbidden = new BlockingOverlay(this);
    m_forbidden->setObjectName(QStringLiteral("forbiddenOverlay"));
    // 4. Key loading.
    m_loading = new BlockingOverlay(this);
    m_loading->setObjectName(QStringLiteral("loadingOverlay"));
    speakAs(m_loading, states.appState(), QStringLiteral("loading"));
    {
        auto *column = new QVBoxLayout(m_loading);
        column->setAlignment(Qt::AlignCenter);
        column->addWidget(whiteSpinner(m_loading), 0, Qt::AlignCenter);
    }

    connect(&connection, &ConnectionProvider::changed, this, &RootScreen::refresh);
    connect(&appVersion, &AppVersionProvider::changed, this, &RootScreen::refresh);
    connect(&keys, &VpnKeysProvider::changed, this, &RootScreen::refresh);
    connect(&keys, &VpnKeysProvider::saveFailed, this, &RootScreen::tellSaveFailure);
    if (!keys.saveFailure().isEmpty()) {
        // Found before the root screen was there: told once it is on the navigator.
        QPointer<RootScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->tellSaveFailure(self->m_states.vpnKeys().saveFailure());
        });
    }
    connect(&appState, &AppState::changed, this, [this] {
        // Texts of the forbidden form follow the language.
        clearForbiddenForm();
        refresh();
    });
    refresh();
}

QString RootScreen::blockText() const
{
    const AppState &appState = m_states.appState();
    switch (m_states.connection().state()) {
    case ConnectionProviderState::connecting:
        return appState.text(QStringLiteral("connecting"));
    case ConnectionProviderState::disconnecting:
        return appState.text(QStringLiteral("disconnecting"));
    case ConnectionProviderState::reconnecting:
        return appState.text(QStringLiteral("reconnecting"));
    default:
        return QStringLiteral("Unknown state");
    }
}

void RootScreen::clearForbiddenForm()
{
    m_forbidden->setCentredContent(nullptr, {});
    m_forbiddenForm = nullptr;
}

void RootScreen::buildForbiddenForm()
{
    if (m_forbiddenForm)
        return;
    QPointer<RootScreen> self(this);
    const auto update = [self] {
        if (!self)
            return;
        const std::optional<AppVersion> &release = self->m_states.appVersion().newRelease();
        if (release && release->hasDownloadUrl())
            showNewVersionDialog(self, self->m_states, release->downloadUrls.first());
    };
    // The layer stays while the version is forbidden: the button does not
    // close it.
    FormDialog *form = ErrorDialog::create(m_states.appState(),
                                           m_states.appState().text(QStringLiteral("isForbiddenVersionDescr")), true,
                                           false, {DialogButton{m_states.appState().text(QStringLiteral("update")),
                                                                update}});
    m_forbiddenForm = form;
    m_forbidden->setCentredContent(
        form, QMargins(Navigator::kDialogSideMargin, 40, Navigator::kDialogSideMargin, 40));
}

void RootScreen::refresh()
{
    const ConnectionProviderState state = m_states.connection().state();
    const bool changing = state != ConnectionProviderState::connect && state != ConnectionProviderState::disconnect;
    const QString text = blockText();
    const bool reworded = m_connecting->isVisible() && changing && text != m_connectingText->text();
    m_connectingText->setText(text);
    m_connecting->setActive(changing);
    if (reworded)
        announce(m_connecting); // "Connecting..." became "Disconnecting..."

    const bool forbidden = m_states.appVersion().isForbiddenVersion();
    if (forbidden)
        buildForbiddenForm();
    m_forbidden->setActive(forbidden);

    // Also while another program holds the store and loading waits for it.
    const VpnKeysProvider &keys = m_states.vpnKeys();
    m_loading->setActive(keys.isLoading() || keys.isWaitingForStore());
    // Bottom to top: progress, forbidden, loading.
    m_connecting->raise();
    m_forbidden->raise();
    m_loading->raise();
}

void RootScreen::tellSaveFailure(const QString &reason)
{
    Navigator *nav = Navigator::of(this);
    if (m_toldSaveFailure || !nav)
        return;
    m_toldSaveFailure = true;
    AppState &appState = m_states.appState();
    // "OK" closes the dialog only: the page below stays whatever it is.
    FormDialog *dialog = ErrorDialog::create(appState, appState.text(QStringLiteral("keysNotSavedError")) + reason, false,
                                             true, {DialogButton{QStringLiteral("OK"), nullptr}});
    dialog->setObjectName(QStringLiteral("keysNotSavedDialog"));
    Navigator::DialogOptions o;
    o.veilOpacity = 0.8;
    o.dismissible = false;
    o.margins = QMargins(Navigator::kDialogSideMargin, 40, Navigator::kDialogSideMargin, 40);
    nav->showDialog<bool>(dialog, o);
}

void RootScreen::resizeEvent(QResizeEvent *)
{
    for (QWidget *overlay : {static_cast<QWidget *>(m_connecting), static_cast<QWidget *>(m_forbidden),
                             static_cast<QWidget *>(m_loading)})
        overlay->setGeometry(rect());
}

} // namespace tovra
