#include "key_page.h"

#include "backend/allowed_domains.h"
#include "core/debug.h"
#include "engine/connection_provider.h"
#include "keys/vpn_keys_provider.h"
#include "state/app_state.h"
#include "state/state_objects.h"
#include "ui/accessibility.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/image_cache.h"
#include "ui/controls/my_button.h"
#include "ui/dialogs/alien_key_dialog.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/dialogs/inform_dialog.h"
#include "ui/navigator.h"
#include "ui/pages/routes.h"
#include "ui/painters/painters.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/long_text_field.h"
#include "ui/widgets/paste_button.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>

#include <limits>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tovra {

namespace {

constexpr int kSpace = 10;
constexpr int kFormFree = 16; // above and below the form
constexpr int kBarFree = 15;
constexpr int kBarButton = 40;
constexpr int kDeleteWidth = 120;
constexpr double kFormAlignY = -0.3;
const QString kBackground = QStringLiteral("assets/cyber_tovra.webp");

// A plain area of the page's blue, for the scroll area's content.
class Clear : public QWidget {
public:
    using QWidget::QWidget;
};

} // namespace

// ---- KeyPageNew ---------------------------------------------------------

KeyPageNew::KeyPageNew(StateObjects &states, VpnKeyPtr key, QWidget *parent)
    : QWidget(parent), m_states(states), m_key(std::move(key))
{
    setObjectName(QStringLiteral("keyPage"));
    AppState &appState = states.appState();

    // Top bar: the QR button (new key only) and the close button, right-aligned.
    if (!isEditing()) {
        m_qr = new MyButtonB(
            MyButtonB::kQrFace, [this] { pushQrScreen(this, m_states); }, kBarButton, this);
        m_qr->setObjectName(QStringLiteral("qrButton"));
        speakAs(m_qr, appState, QStringLiteral("addKeyByQr"));
    }
    m_close = new MyButtonB(
        QStringLiteral("assets/close.webp"), [this] { closePage(); }, kBarButton, this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    speakAs(m_close, appState, QStringLiteral("close"));

    // The form, in a scroll area over the background picture.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("keyPageScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it shows no focus, and it scrolls to
    // whichever of its controls takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    m_scroll->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *holder = new Clear;
    holder->setAutoFillBackground(false);
    m_form = new QWidget(holder);
    m_form->setObjectName(QStringLiteral("keyForm"));
    auto *column = new QVBoxLayout(m_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_titleLabel = new ElidedLabel(usualWStyle(), appState.text(QStringLiteral("enterKeyName")), m_form);
    m_titleLabel->setObjectName(QStringLiteral("enterKeyNameLabel"));
    column->addWidget(m_titleLabel);
    column->addSpacing(kSpace);
    m_titleBox = new KeyTextBox(QStringLiteral("title"), false, m_form);
    m_titleBox->field()->setMaxLength(kTitleMaxLength);
    m_titleBox->setHint(appState.text(QStringLiteral("keyTitle")), kHintGrey);
    speakAs(m_titleBox, appState, QStringLiteral("enterKeyName"));
    speakAs(m_titleBox->field(), appState, QStringLiteral("enterKeyName"));
    column->addWidget(m_titleBox);
    column->addSpacing(kSpace);

    m_keyLabel = new ElidedLabel(usualWStyle(), appState.text(QStringLiteral("pasteKey")), m_form);
    m_keyLabel->setObjectName(QStringLiteral("pasteKeyLabel"));
    column->addWidget(m_keyLabel);
    column->addSpacing(kSpace);
    auto *keyRow = new QHBoxLayout;
    keyRow->setContentsMargins(0, 0, 0, 0);
    keyRow->setSpacing(0);
    // A pasted subscription text can hold thousands of links: the page
    // keeps all of it (a line edit's default limit would cut it silently),
    // the field lays out only its start.
    auto *keyField = new LongTextField;
    keyField->setMaxLength(std::numeric_limits<int>::max());
    m_keyBox = new KeyTextBox(QStringLiteral("key"), true, keyField, m_form);
    m_keyBox->setHint(appState.text(QStringLiteral("key")), kHintGrey);
    speakAs(m_keyBox, appState, QStringLiteral("pasteKey"));
    speakAs(m_keyBox->field(), appState, QStringLiteral("pasteKey"));
    keyRow->addWidget(m_keyBox, 1);
    m_paste = new PasteButton([this] { pasteFromClipboard(); }, m_form);
    m_paste->setObjectName(QStringLiteral("pasteButton"));
    keyRow->addWidget(m_paste);
    column->addLayout(keyRow);
    column->addSpacing(kSpace);

    column->addSpacing(kSpace);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    if (isEditing()) {
        m_delete = new MyButton(
            appState.text(QStringLiteral("delete")), palette::silver, [this] { removeVpnKey(); }, m_form);
        m_delete->setObjectName(QStringLiteral("deleteButton"));
        m_delete->setFixedWidth(kDeleteWidth);
        buttons->addWidget(m_delete);
        buttons->addSpacing(kSpace);
    }
    m_save = new MyButton(
        appState.text(QStringLiteral("save")), palette::silver, [this] { saveVpnKey(); }, m_form);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setFullWidth(true);
    buttons->addWidget(m_save, 1);
    column->addLayout(buttons);
    m_scroll->setWidget(holder);
    holder->setAutoFillBackground(false); // the page's blue and picture show through

    // Focus of the two fields: the hints go back to their plain form.
    connect(m_titleBox, &KeyTextBox::fieldFocused, this,
            [this] { m_titleBox->setHint(m_states.appState().text(QStringLiteral("keyTitle")), kHintGrey); });
    connect(m_keyBox, &KeyTextBox::fieldFocused, this,
            [this] { m_keyBox->setHint(m_states.appState().text(QStringLiteral("key")), kHintGrey); });
    connect(titleField(), &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!text.isEmpty())
            m_titleBox->setHint(m_states.appState().text(QStringLiteral("keyTitle")), kHintGrey);
    });
    // Every change the user makes to the key text is recognised anew; every
    // change redraws (the paste control comes and goes).
    connect(keyField, &LongTextField::fullTextEdited, this, [this] { validateVpnKey(); });
    connect(keyField, &LongTextField::fullTextChanged, this, [this] { redraw(); });
    redraw();
}

KeyPageNew::~KeyPageNew() = default;

QLineEdit *KeyPageNew::titleField() const
{
    return m_titleBox->field();
}
LongTextField *KeyPageNew::keyField() const
{
    return static_cast<LongTextField *>(m_keyBox->field());
}

QString KeyPageNew::keyText() const
{
    return keyField()->fullText();
}

QColor KeyPageNew::validKeyColor() const
{
    if (keyText().isEmpty() || m_validating)
        return Qt::transparent;
    return m_valid ? kValidGreen : kInvalidRed;
}

int KeyPageNew::backgroundImageHeight(QSize size)
{
    if (size.height() >= size.width())
        return size.height() >= 700 ? 210 : 140;
    return size.height() >= 500 ? 260 : 140;
}

int KeyPageNew::backgroundImageHeight() const
{
    const QWidget *w = window();
    return backgroundImageHeight(w ? w->size() : size());
}

void KeyPageNew::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_firstShown)
        return;
    m_firstShown = true;
    QTimer::singleShot(0, this, &KeyPageNew::afterFirstFrame);
}

void KeyPageNew::afterFirstFrame()
{
    AppState &appState = m_states.appState();
    if (!isEditing()) {
        titleField()->setText(appState.text(QStringLiteral("myVpnKey")));
        return;
    }
    titleField()->setText(m_key->title);
    keyField()->setFullText(m_key->subscriptionLink ? *m_key->subscriptionLink
                                                    : VpnKeyNew::collectVlessStaticsToBase64(*m_key));
    keyField()->home(false); // the text from its start
    validateVpnKey();
}

void KeyPageNew::redraw()
{
    m_paste->setVisible(keyText().isEmpty());
    m_keyBox->setIconColor(validKeyColor());
    // The key icon's colour, in words for a screen reader.
    const bool judged = !keyText().isEmpty() && !m_validating;
    const AppState &appState = m_states.appState();
    describeAs(m_keyBox, !judged ? QString()
                         : m_valid ? appState.text(QStringLiteral("keyRecognised"))
                                   : appState.text(QStringLiteral("invalidKey")));
    m_save->setLoading(m_validating);
    update();
}

void KeyPageNew::closePage()
{
    Navigator *nav = Navigator::of(this);
    if (nav && nav->topWidget() == this)
        nav->maybePop();
}

// ---- recognition --------------------------------------------------------

QCoro::Task<> KeyPageNew::validateVpnKey()
{
    LongTextField *field = keyField();
    // A pasted sentence that holds a subscription link leaves only the link.
    static const QRegularExpression kLink(QStringLiteral("https://[^\\s]+"));
    const QRegularExpressionMatch link = kLink.match(field->fullText());
    if (link.hasMatch() && link.capturedLength(0) != field->fullText().size())
        field->setFullText(link.captured(0));

    const QString text = field->fullText();
    m_parsed.reset();
    m_valid = false;
    m_validating = true;
    redraw();

    QPointer<KeyPageNew> self(this);
    const KeySources sources = m_states.keySources();
    VpnKeyPtr key = co_await VpnKeyNew::extractFrom(text, sources, VpnKeyNew::kRequestTimeout, &m_states.networkRequests());
    if (!self || self->keyText() != text)
        co_return; // a later change is being recognised: that one finishes the job
    if (key) {
        if (m_key)
            key->id = m_key->id; // saving replaces the stored key
        m_parsed = std::move(key);
        m_valid = true;
    }
    if (Navigator::isShown(this)) {
        m_validating = false;
        redraw();
    }
}

// ---- saving and deleting ------------------------------------------------

QCoro::Task<> KeyPageNew::saveVpnKey()
{
    if (!m_valid || !m_parsed)
        co_return;
    const VpnKeyPtr parsed = m_parsed;
    bool missing = false;
    if (titleField()->text().isEmpty()) {
        m_titleBox->setHint(kRequired, kInvalidRed);
        missing = true;
    }
    if (keyText().isEmpty()) {
        m_keyBox->setHint(kRequired, kInvalidRed);
        missing = true;
    }
    if (missing) {
        redraw();
        co_return;
    }

    QPointer<KeyPageNew> self(this);
    StateObjects &states = m_states;
    ConnectionProvider &connection = states.connection();
    if (m_key && connection.state() != ConnectionProviderState::disconnect && connection.currentKey() == m_key) {
        const std::optional<bool> go = co_await ChangeConnectedKeyDialog::show(this, states);
        if (!go.value_or(false))
            co_return;
    }
    if (!self || !Navigator::isShown(self))
        co_return;

    // Keys the service did not issue are confirmed first.
    if (!parsed->subscriptionLink) {
        const std::optional<bool> go = co_await AlienKeyDialog::show(this, states, true);
        if (!go.value_or(false))
            co_return;
    } else if (!VpnKeyNew::isTovraKey(*parsed->subscriptionLink, states.allowedDomains().domains())) {
        const std::optional<bool> go = co_await AlienKeyDialog::show(this, states, false);
        if (!go.value_or(false))
            co_return;
    }
    if (!self)
        co_return;

    parsed->title = titleField()->text();
    VpnKeysProvider &store = states.vpnKeys();
    if (m_key)
        store.changeKey(parsed);
    else
        store.addKey(parsed); // a subscription already stored is dropped without a word
    if (self && Navigator::isShown(self))
        closePage();
}

QCoro::Task<> KeyPageNew::removeVpnKey()
{
    if (!m_key)
        co_return;
    QPointer<KeyPageNew> self(this);
    StateObjects &states = m_states;
    const VpnKeyPtr key = m_key;
    ConnectionProvider &connection = states.connection();
    if (connection.state() != ConnectionProviderState::disconnect && connection.currentKey() == key) {
        const std::optional<bool> go = co_await ChangeConnectedKeyDialog::show(this, states);
        if (!go.value_or(false))
            co_return;
    }
    if (!self || !Navigator::isShown(self))
        co_return;
    QPointer<VpnKeysProvider> store(&states.vpnKeys());
    FormDialog *dialog = DeleteKeyDialog::create(states.appState(), [self, store, key] {
        if (store)
            store->deleteKey(key);
        // Back to the main window.
        if (self)
            self->closePage();
    });
    co_await FormDialog::show<bool>(this, dialog);
}

void KeyPageNew::pasteFromClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        keyField()->setFullText(text);
    redraw();
    validateVpnKey();
}

// ---- layout and drawing -------------------------------------------------

void KeyPageNew::placeForm()
{
    const int w = width();
    m_close->move(w - kBarFree - kBarButton, kTopBarHeight - kBarFree - kBarButton);
    if (m_qr)
        m_qr->move(m_close->x() - kBarFree - kBarButton, m_close->y());

    const int formWidth = std::clamp(w - 30, 0, kFormMaxWidth);
    m_form->setFixedWidth(formWidth);
    const int formHeight = m_form->layout()->sizeHint().height();
    m_form->setFixedHeight(formHeight);
    const int contentHeight = formHeight + 2 * kFormFree;
    const int bodyHeight = std::max(0, height() - kTopBarHeight);
    const int scrollHeight = std::min(bodyHeight, contentHeight);
    const int y = kTopBarHeight + int((bodyHeight - scrollHeight) * (1 + kFormAlignY) / 2);
    m_scroll->setGeometry(0, y, w, scrollHeight);
    const int barWidth = contentHeight > scrollHeight ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    QWidget *holder = m_scroll->widget();
    holder->setFixedSize(w - barWidth, contentHeight);
    m_form->move((w - barWidth - formWidth) / 2, kFormFree);
}

void KeyPageNew::resizeEvent(QResizeEvent *)
{
    placeForm();
}

void KeyPageNew::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::blue);
    const int h = backgroundImageHeight();
    const QPixmap bg = ImageCache::scaled(kBackground, QSize(4 * h, h));
    if (!bg.isNull())
        p.drawPixmap(width() - bg.width(), height() - bg.height(), bg);
}

} // namespace tovra
