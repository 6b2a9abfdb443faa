#include "key_card.h"

#include "backend/allowed_domains.h"
#include "core/debug.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "state/app_state.h"
#include "state/state_objects.h"
#include "ui/accessibility.h"
#include "ui/await_within.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/image_cache.h"
#include "ui/controls/my_button.h"
#include "ui/dialogs/alien_key_dialog.h"
#include "ui/dialogs/error_dialog.h"
#include "ui/dialogs/inform_dialog.h"
#include "ui/navigator.h"
#include "ui/pages/routes.h"
#include "ui/painters/painters.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace tovra {

namespace {

constexpr int kButtonFree = 4;  // around each title-bar button and the key image
constexpr int kButtonSide = 28; // MyButtonC, MyButtonE
constexpr int kGap = 10;
constexpr int kSquare = 12;
constexpr int kSquareDrop = 4;
constexpr int kSquareGap = 15;
constexpr int kMaskImage = 28;
constexpr int kMaskStripHeight = kMaskImage + 2 * kGap;
const QString kKeysImage = QStringLiteral("assets/keys.webp");
const QString kRefreshImage = QStringLiteral("assets/refresh.webp");
const QString kSettingsImage = QStringLiteral("assets/settings.webp");
const QString kMaskImagePath = QStringLiteral("assets/Incognito.png");
const QString kEmDash = QStringLiteral("\u2014");

QString flagOf(const VlessStaticNew &entry, const QString &withoutLocation)
{
    return entry.location ? flagCircleAsset(*entry.location) : withoutLocation;
}

} // namespace

int KeyCardNew::widthForWindow(int windowWidth)
{
    return std::clamp(windowWidth - 2 * kOuterMargin, 0, kMaxWidth);
}

KeyCardNew::KeyCardNew(StateObjects &states, VpnKeyPtr key, Limits limits, QWidget *parent)
    : QWidget(parent), m_states(states), m_key(std::move(key)), m_limits(limits)
{
    setObjectName(QStringLiteral("keyCard"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_titleFont = makeFont(QString::fromLatin1(kTovraFamily), 16);
    m_statusFont = makeFont(QString::fromLatin1(kRobotoMonoFamily), 16);

    m_refresh = new MyButtonC(
        kRefreshImage, [this] { updateKey(); }, false, this);
    m_refresh->setObjectName(QStringLiteral("refreshKeyButton"));
    m_flag = new MyButtonC(
        kWorldDisabled, [this] { showChangeLocationDialog(); }, true, this);
    m_flag->setObjectName(QStringLiteral("flagButton"));
    m_settings = new MyButtonC(
        kSettingsImage, [this] { pushKeyPage(this, m_states, m_key); }, false, this);
    m_settings->setObjectName(QStringLiteral("keySettingsButton"));
    m_connect = new MyButton(
        QString(), palette::silver, [this] { connectButtonHandle(); }, this);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_maskInfo = new MyButtonE([this] { showSniSettingsInfo(this, m_states); }, this);
    m_maskInfo->setObjectName(QStringLiteral("maskInfoButton"));
    AppState &appState = states.appState();
    speakAs(m_refresh, appState, QStringLiteral("refreshKey"));
    speakAs(m_flag, appState, QStringLiteral("changeLocation"));
    speakAs(m_settings, appState, QStringLiteral("keySettings"));
    speakAs(m_maskInfo, appState, QStringLiteral("masking(sni)"));

    // Read on every drawing with change notification: the labels follow
    // every notification of the application state and the controller.
    connect(&states.appState(), &AppState::changed, this, &KeyCardNew::refresh);
    connect(&states.connection(), &ConnectionProvider::changed, this, &KeyCardNew::refresh);
    refresh();
}

KeyCardNew::~KeyCardNew() = default;

void KeyCardNew::setKey(VpnKeyPtr key)
{
    if (key == m_key)
        return;
    m_key = std::move(key);
    refresh();
}

int KeyCardNew::cardHeight()
{
    return heightWith(statusLineHeight(makeFont(QString::fromLatin1(kRobotoMonoFamily), 16)));
}

int KeyCardNew::heightWith(int statusLine)
{
    return kInset + kTitleBarHeight + kGap + statusLine + kGap + MyButton::kHeight + kGap + kMaskStripHeight + kInset;
}

QSize KeyCardNew::sizeHint() const
{
    // The card's own status font: no font is made for a layout query.
    const QWidget *w = window();
    return {widthForWindow(w ? w->width() : 393), heightWith(statusLineHeight())};
}

int KeyCardNew::statusLineHeight(const QFont &statusFont)
{
    return std::max(QFontMetrics(statusFont).height(), kSquare + kSquareDrop);
}

// ---- what the card shows ------------------------------------------------

bool KeyCardNew::isConnectedWithThisKey() const
{
    const ConnectionProvider &c = m_states.connection();
    return m_key && c.state() == ConnectionProviderState::connect && c.currentKey() == m_key;
}

QString KeyCardNew::text() const
{
    try {
        if (!isConnectedWithThisKey())
            return m_states.appState().text(QStringLiteral("disconnected"));
        const VpnKeyNew &key = *m_key;
        const auto addressOf = [](const VlessStaticPtr &e) {
            if (!e)
                throw std::runtime_error("server entry missing");
            return e->address;
        };
        if (key.vlessStatics.size() == 1)
            return addressOf(key.vlessStatics.front());
        if (key.currentVlessStatic)
            return key.currentVlessStatic->address;
        if (!key.autoVlessStatic)
            return m_states.appState().text(QStringLiteral("serversNotAvailable"));
        return key.autoVlessStatic->address;
    } catch (const std::exception &e) {
        TDEBUG() << "text error: " << e.what();
        return kUnknownAddress;
    }
}

QColor KeyCardNew::statusColor() const
{
    if (!isConnectedWithThisKey())
        return palette::statusRed;
    return m_states.connection().isConnectionWorking() ? palette::statusGreen : palette::statusAmber;
}

QString KeyCardNew::flagCircle() const
{
    if (!isConnectedWithThisKey())
        return kWorldDisabled;
    const VpnKeyNew &key = *m_key;
    if (key.vlessStatics.size() == 1) {
        const VlessStaticPtr &only = key.vlessStatics.front();
        return only ? flagOf(*only, kNotFoundFlag) : kNotFoundFlag;
    }
    if (key.currentVlessStatic)
        return flagOf(*key.currentVlessStatic, kWorldDisabled);
    if (!key.autoVlessStatic)
        return kNotFoundFlag;
    return flagOf(*key.autoVlessStatic, kWorldDisabled);
}

QString KeyCardNew::maskText() const
{
    if (!isConnectedWithThisKey())
        return kEmDash;
    const VlessStaticPtr &entry = m_key->currentVlessStatic ? m_key->currentVlessStatic : m_key->autoVlessStatic;
    if (!entry || entry->sni.isEmpty())
        return kEmDash;
    return entry->sni;
}

// ---- refresh in place ---------------------------------------------------

void KeyCardNew::refresh()
{
    bool repaint = false;
    const auto assign = [&repaint](auto &field, const auto &value) {
        if (field != value) {
            field = value;
            repaint = true;
        }
    };
    assign(m_title, m_key ? m_key->title : QString());
    const QString status = m_status;
    assign(m_status, text());
    assign(m_statusColor, statusColor());
    AppState &appState = m_states.appState();
    assign(m_maskPrefix, appState.text(QStringLiteral("mask")) + QStringLiteral(": "));
    assign(m_mask, maskText());
    refreshButtons();
    describeAs(m_maskInfo, m_maskPrefix + m_mask);
    if (repaint)
        update();
    if (status != m_status)
        announce(this);
    showPendingError();
}

void KeyCardNew::refreshButtons()
{
    const bool subscription = m_key && m_key->subscriptionLink.has_value();
    if (m_refresh->isHidden() == subscription) {
        m_refresh->setVisible(subscription);
        placeChildren();
    }
    // While refreshing the button has no image: it shows a spinner.
    m_refresh->setImagePath(m_updating ? QString() : kRefreshImage);
    m_refresh->setPadded(m_updating);
    m_flag->setImagePath(flagCircle());
    const bool disconnected = m_states.connection().state() == ConnectionProviderState::disconnect;
    m_connect->setLabel(m_states.appState().text(disconnected ? QStringLiteral("connect") : QStringLiteral("disconnect")));
}

// ---- the controller's listener ------------------------------------------

void KeyCardNew::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_firstShown)
        return;
    m_firstShown = true;
    // After the first frame, one more frame, then the listener.
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, &KeyCardNew::subscribe); });
}

void KeyCardNew::subscribe()
{
    if (m_subscribed)
        return;
    m_subscribed = true;
    connect(&m_states.connection(), &ConnectionProvider::changed, this, &KeyCardNew::_onProviderChanged);
    // Errors that came before are caught at drawing time.
    showPendingError();
}

void KeyCardNew::_onProviderChanged()
{
    showPendingError();
}

void KeyCardNew::showPendingError()
{
    ConnectionProvider &c = m_states.connection();
    // A card that is not on the window yet leaves the text to one that is.
    if (!c.errorText() || !Navigator::isShown(this))
        return;
    const QString text = *c.errorText();
    // Cleared at once, so the next card that looks finds nothing: one error,
    // one dialog.
    c.clearError();
    showErrorDialog(this, m_states.appState(), text);
}

// ---- actions ------------------------------------------------------------

QCoro::Task<> KeyCardNew::connectButtonHandle()
{
    if (m_updating)
        co_return;
    ConnectionProvider &c = m_states.connection();
    const VpnKeyPtr key = m_key;
    if (!key)
        co_return;
    const bool disconnected = c.state() == ConnectionProviderState::disconnect;
    const bool otherConnected = c.state() == ConnectionProviderState::connect && c.currentKey() != key;
    if (!disconnected && !otherConnected) {
        c.disconnect();
        co_return;
    }
    if (key->subscriptionLink && !VpnKeyNew::isTovraKey(*key->subscriptionLink, m_states.allowedDomains().domains()) &&
        Navigator::isShown(this)) {
        QPointer<KeyCardNew> self(this);
        QPointer<ConnectionProvider> connection(&c);
        const std::optional<bool> go = co_await AlienKeyDialog::show(this, m_states, false);
        if (!go.value_or(false) || !self || !connection)
            co_return;
    }
    c.connect(key); // started, not awaited
}

QCoro::Task<> KeyCardNew::showChangeLocationDialog()
{
    ConnectionProvider &c = m_states.connection();
    if (c.state() != ConnectionProviderState::connect) {
        co_await InformDialog::show(this, m_states.appState().text(QStringLiteral("locationDialogWithoutConnection")));
        co_return;
    }
    if (c.currentKey() != m_key)
        co_return; // connected with another key: nothing
    if (QWidget *focused = window() ? window()->focusWidget() : nullptr)
        focused->clearFocus();
    showLocationPicker(this, m_states);
}

QCoro::Task<> KeyCardNew::updateKey()
{
    const VpnKeyPtr key = m_key;
    if (!key || !key->subscriptionLink || m_updating)
        co_return;
    QPointer<KeyCardNew> self(this);
    StateObjects &states = m_states;
    QPointer<VpnKeysProvider> store(&states.vpnKeys());
    QPointer<ConnectionProvider> connection(&states.connection());
    const KeySources sources = states.keySources();
    m_updating = true;
    refresh();

    const std::optional<VpnKeyPtr> fetched = co_await awaitWithin(
        VpnKeyNew::extractFrom(*key->subscriptionLink, sources, VpnKeyNew::kRequestTimeout, &states.networkRequests()),
        m_limits.refresh);
    const bool ok = fetched && *fetched && !(*fetched)->vlessStatics.empty();
    if (ok && store) {
        // The store may have replaced (edited) or dropped the record while
        // the fetch ran: the newer record wins and the result is dropped.
        if (store->keyById(key->id) == key) {
            key->vlessStatics = (*fetched)->vlessStatics;
            // The runtime pointers belonged to the old list.
            key->currentVlessStatic.reset();
            key->autoVlessStatic.reset();
            store->changeKey(key);
            if (connection && connection->currentKey() == key && connection->state() == ConnectionProviderState::connect)
                connection->connect(key); // takes up the new list
        }
    } else if (self && Navigator::isShown(self)) {
        showErrorDialog(self, states.appState(), states.appState().text(QStringLiteral("notUpdateAccessKey")));
    }
    if (self) {
        self->m_updating = false;
        self->refresh();
    }
}

// ---- drawing ------------------------------------------------------------

QRect KeyCardNew::titleRect() const
{
    const int left =
        kInset + kButtonFree + ImageCache::scaled(kKeysImage, QSize(200, kTitleBarHeight - 2 * kButtonFree)).width() + 5;
    const QWidget *first = m_refresh->isHidden() ? static_cast<QWidget *>(m_flag) : m_refresh;
    const int right = first->x() - kButtonFree;
    return QRect(left, kInset, std::max(0, right - left), kTitleBarHeight);
}

void KeyCardNew::placeChildren()
{
    const int w = width();
    const int buttonY = kInset + kButtonFree;
    int x = w - kInset - kButtonFree - kButtonSide;
    m_settings->move(x, buttonY);
    x -= kButtonSide + 2 * kButtonFree;
    m_flag->move(x, buttonY);
    x -= kButtonSide + 2 * kButtonFree;
    m_refresh->move(x, buttonY);

    const int statusTop = kInset + kTitleBarHeight + kGap;
    const int connectTop = statusTop + statusLineHeight() + kGap;
    const int inner = w - 2 * kInset;
    const int buttonWidth = std::min(MyButton::widthForWindow(window() ? window()->width() : w), inner - 2 * kGap);
    m_connect->setFixedWidth(std::max(0, buttonWidth));
    m_connect->move(kInset + (inner - m_connect->width()) / 2, connectTop);

    const int stripTop = connectTop + MyButton::kHeight + kGap;
    m_maskInfo->move(w - kInset - kGap - kButtonSide, stripTop + kGap);
}

void KeyCardNew::resizeEvent(QResizeEvent *)
{
    placeChildren();
}

void KeyCardNew::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width();
    p.fillRect(rect(), palette::silver);

    // Title bar.
    const QRect bar(kInset, kInset, w - 2 * kInset, kTitleBarHeight);
    p.fillRect(bar, palette::navy);
    const QPixmap keys = ImageCache::scaled(kKeysImage, QSize(200, kTitleBarHeight - 2 * kButtonFree));
    p.drawPixmap(kInset + kButtonFree, kInset + kButtonFree, keys);
    const QRect title = titleRect();
    p.setFont(m_titleFont);
    p.setPen(palette::white);
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(m_titleFont).elidedText(m_title, Qt::ElideRight, title.width()));

    // Status line, centred: the square a little lower than the text's top.
    const QFontMetrics sfm(m_statusFont);
    const int statusTop = kInset + kTitleBarHeight + kGap;
    const int room = std::max(0, w - 2 * kInset - kSquare - kSquareGap);
    const int textWidth = std::min(sfm.horizontalAdvance(m_status) + 1, room);
    const int lineLeft = kInset + (w - 2 * kInset - (kSquare + kSquareGap + textWidth)) / 2;
    p.fillRect(QRect(lineLeft, statusTop + kSquareDrop, kSquare, kSquare), m_statusColor);
    p.setFont(m_statusFont);
    p.setPen(palette::black);
    const QRect statusText(lineLeft + kSquare + kSquareGap, statusTop, textWidth, statusLineHeight());
    p.drawText(statusText, Qt::AlignLeft | Qt::AlignTop,
               sfm.horizontalAdvance(m_status) <= room ? m_status : sfm.elidedText(m_status, Qt::ElideRight, room));

    // Mask line.
    const int stripTop = statusTop + statusLineHeight() + kGap + MyButton::kHeight + kGap;
    p.fillRect(QRect(kInset, stripTop, w - 2 * kInset, kMaskStripHeight), palette::white);
    drawImageInBox(p, kMaskImagePath, QRect(kInset + kGap, stripTop + kGap, kMaskImage, kMaskImage));
    const int maskLeft = kInset + kGap + kMaskImage + kGap;
    const int maskRight = m_maskInfo->x() - kGap;
    const QRect maskRect(maskLeft, stripTop + kGap, std::max(0, maskRight - maskLeft), kMaskImage);
    p.drawText(maskRect, Qt::AlignLeft | Qt::AlignVCenter,
               sfm.elidedText(m_maskPrefix + m_mask, Qt::ElideRight, maskRect.width()));

    paintBorder(p, size());
}

} // namespace tovra
