#include "qr_adding_key_screen.h"

#include "ui/accessibility.h"
#include "ui/widgets/colour_area.h"

#include "state/app_state.h"
#include "state/state_objects.h"
#include "backend/links_provider.h"
#include "keys/qr_transfer.h"
#include "keys/vpn_keys_provider.h"
#include "ui/controls/dialog_content.h"
#include "ui/controls/form_header.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/qr_image.h"
#include "ui/dialogs/alien_key_dialog.h"
#include "ui/dialogs/error_dialog.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/navigator.h"
#include "ui/painters/painters.h"
#include "ui/style/palette.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tovra {

namespace {

// The panel in the look of a framed dialog: silver, the content inside a
// 3-pixel inset, a raised bevel over the edge.
class DialogPanel : public QWidget {
public:
    static constexpr int kInset = 3;
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette::silver);
        paintBorder(p, size());
    }
};

} // namespace

QrAddingKeyScreen::QrAddingKeyScreen(StateObjects &states, QWidget *parent)
    : QWidget(parent), m_states(states), m_transferSecret(makeTransferSecret())
{
    setObjectName(QStringLiteral("qrAddingKeyScreen"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::blue);
    setPalette(pal);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTopBar());

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("qrScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it shows no focus, and it scrolls to
    // whichever of its controls takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, kPanelSideSpace, 0, kPanelSideSpace);
    bodyColumn->setSpacing(0);
    bodyColumn->addWidget(buildPanel(), 0, Qt::AlignHCenter | Qt::AlignTop);
    bodyColumn->addStretch(1);
    m_scroll->setWidget(body);
    column->addWidget(m_scroll, 1);

    connect(&states.appState(), &AppState::changed, this, &QrAddingKeyScreen::refreshTexts);
    refreshTexts();
}

QWidget *QrAddingKeyScreen::buildTopBar()
{
    auto *bar = new ColourArea(palette::blue, this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(kTopBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(15, 15, 15, 15);
    row->setSpacing(0);
    row->addStretch(1);
    m_closeButton = new MyButtonB(
        QStringLiteral("assets/close.webp"), [this] { leave(); }, 40, bar);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    speakAs(m_closeButton, m_states.appState(), QStringLiteral("close"));
    row->addWidget(m_closeButton, 0, Qt::AlignBottom);
    return bar;
}

QWidget *QrAddingKeyScreen::buildPanel()
{
    auto *panel = new DialogPanel;
    panel->setObjectName(QStringLiteral("qrPanel"));
    m_panel = panel;
    auto *column = new QVBoxLayout(panel);
    const int inset = DialogPanel::kInset;
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(0);
    m_header = new FormHeader(QString(), QString(), 24, false, true, panel);
    column->addWidget(m_header);

    // The code under the text, centred, with 20 pixels of space above it.
    auto *qrBlock = new QWidget;
    auto *qrColumn = new QVBoxLayout(qrBlock);
    qrColumn->setContentsMargins(0, 20, 0, 0);
    m_qr = new QLabel(qrBlock);
    m_qr->setObjectName(QStringLiteral("qrCode"));
    m_qr->setFixedSize(kQrSize, kQrSize);
    m_qr->setPixmap(QPixmap::fromImage(renderQrCode(m_transferSecret, kQrSize)));
    qrColumn->addWidget(m_qr, 0, Qt::AlignHCenter);

    auto *content = new DialogContent(QString(), qrBlock, {}, panel);
    m_description = content->findChild<QLabel *>(QStringLiteral("dialogMessage"));
    if (m_description)
        m_description->setObjectName(QStringLiteral("qrDescription"));
    column->addWidget(content);
    return panel;
}

void QrAddingKeyScreen::refreshTexts()
{
    AppState &s = m_states.appState();
    m_header->setTitle(s.text(QStringLiteral("addingKey")));
    if (m_description)
        m_description->setText(s.text(QStringLiteral("qrAddingKeyDescr")));
    fitPanel();
}

void QrAddingKeyScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitPanel();
}

void QrAddingKeyScreen::fitPanel()
{
    // The panel's height follows from its width (the text wraps); the scroll
    // area then knows the whole height at once. The layout's remembered
    // height for a width is dropped first: it may predate the text's font.
    const int w = qMax(0, qMin(width() - 2 * kPanelSideSpace, kPanelMaxWidth));
    m_panel->layout()->invalidate();
    m_panel->setFixedSize(w, qMax(0, m_panel->layout()->totalHeightForWidth(w)));
}

void QrAddingKeyScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitPanel(); // the text's height is known once it is polished
    if (m_started)
        return;
    m_started = true;
    // After the first frame.
    QTimer::singleShot(0, this, &QrAddingKeyScreen::startTransfer);
}

void QrAddingKeyScreen::leave()
{
    Navigator *nav = Navigator::of(this);
    if (nav && nav->topWidget() == this)
        nav->maybePop();
}

void QrAddingKeyScreen::startTransfer()
{
    const QPointer<QrAddingKeyScreen> self(this);
    const ScreenGuard guard(this);
    const QPointer<Navigator> nav(Navigator::of(this));
    StateObjects *states = &m_states;

    QrTransferScreen hooks;
    hooks.isShown = [guard] { return guard.isShown(); };
    hooks.close = [self] {
        if (self)
            self->leave();
    };
    // Shown over what is left once this page has gone.
    hooks.showError = [nav, states](const QString &textKey) {
        if (!nav || !nav->topWidget())
            return;
        AppState &s = states->appState();
        showErrorDialog(nav->topWidget(), s, s.text(textKey));
    };
    hooks.confirmForeignKey = [self, states] { return askAboutForeignKey(self.data(), states); };

    runQrTransfer(m_states.appState().api(), &m_states.vpnKeys(), m_states.keySources(), m_transferSecret, std::move(hooks));
}

// The foreign-key warning of the add-key page (the form for foreign
// subscriptions); a tap outside counts as false.
QCoro::Task<bool> QrAddingKeyScreen::askAboutForeignKey(QPointer<QWidget> screen, StateObjects *states)
{
    if (!screen)
        co_return false;
    const std::optional<bool> answer = co_await AlienKeyDialog::show(screen, *states, false);
    co_return answer.value_or(false);
}

} // namespace tovra
