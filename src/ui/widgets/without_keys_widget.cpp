#include "without_keys_widget.h"

#include "ui/accessibility.h"
#include "state/app_state.h"
#include "state/state_objects.h"
#include "backend/links_provider.h"
#include "ui/controls/form_header.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/image_cache.h"
#include "ui/controls/my_button.h"
#include "ui/painters/painters.h"
#include "ui/pages/routes.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/layout_refresh.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace tovra {

namespace {

// The description with the style's line height (1.1 of the size), given to
// the text layout as a share of the font's own line height.
QString descriptionHtml(const QString &text, const TextStyle &style)
{
    const double natural = QFontMetricsF(style.font()).height();
    const int percent = natural > 0 ? qRound(100.0 * style.size * style.lineHeight / natural) : 100;
    return QStringLiteral("<div align=\"center\" style=\"line-height:%1%\">%2</div>")
        .arg(percent)
        .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

// Places `w` (at most its maximum width) centred in a row of its own.
QHBoxLayout *centred(QWidget *w)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
    w->setSizePolicy(policy);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(w, 1000);
    row->addStretch(1);
    return row;
}

} // namespace

WithoutKeysWidget::WithoutKeysWidget(StateObjects &states, QWidget *parent) : QWidget(parent), m_states(states)
{
    setObjectName(QStringLiteral("withoutKeysWidget"));
    states.links(); // made with the first screen that opens its links
    setMaximumWidth(kMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(0);
    m_header = new FormHeader(QStringLiteral("key.exe"), QStringLiteral("assets/keys.webp"), 28, false, false, this);
    column->addWidget(m_header);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(15, 20, 15, 20);
    body->setSpacing(0);
    column->addLayout(body);

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("withoutKeysPicture"));
    picture->setFixedSize(kPicture, kPicture);
    picture->setPixmap(ImageCache::scaled(QStringLiteral("assets/fdd.webp"), QSize(kPicture, kPicture)));
    picture->setAlignment(Qt::AlignCenter);
    body->addWidget(picture, 0, Qt::AlignHCenter);
    body->addSpacing(15);

    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("withoutKeysDescription"));
    m_description->setWordWrap(true);
    m_description->setTextFormat(Qt::RichText);
    m_description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_description->setMaximumWidth(kTextMaxWidth);
    applyStyle(m_description, withoutKeysStyle());
    body->addLayout(centred(m_description));
    body->addSpacing(20);

    // The QR button and the wide "enter key" button, at most 390 wide.
    auto *actions = new QWidget(this);
    actions->setMaximumWidth(kButtonsMaxWidth);
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_qr = new MyButtonB(MyButtonB::kQrFace, [this] { pushQrScreen(this, m_states); }, 40, actions);
    m_qr->setObjectName(QStringLiteral("withoutKeysQr"));
    speakAs(m_qr, m_states.appState(), QStringLiteral("addKeyByQr"));
    row->addWidget(m_qr);
    m_enterKey = new MyButton(QString(), palette::silver, [this] { pushKeyPage(this, m_states); }, actions);
    m_enterKey->setObjectName(QStringLiteral("withoutKeysEnterKey"));
    m_enterKey->setFullWidth(true);
    row->addWidget(m_enterKey, 1);
    body->addLayout(centred(actions));
    body->addSpacing(10);

    auto *buy = new QWidget(this);
    buy->setMaximumWidth(kButtonsMaxWidth);
    auto *buyRow = new QHBoxLayout(buy);
    buyRow->setContentsMargins(0, 0, 0, 0);
    m_buyNewKey = new MyButton(
        QString(), palette::silver,
        [this] {
            // The bot's link as it is now; the launch's outcome is not checked.
            QDesktopServices::openUrl(QUrl(m_states.links().botLink()));
        },
        buy);
    m_buyNewKey->setObjectName(QStringLiteral("withoutKeysBuyNewKey"));
    m_buyNewKey->setFullWidth(true);
    buyRow->addWidget(m_buyNewKey);
    body->addLayout(centred(buy));

    refreshTexts();
    connect(&states.appState(), &AppState::changed, this, &WithoutKeysWidget::refreshTexts);
}

void WithoutKeysWidget::refreshTexts()
{
    AppState &s = m_states.appState();
    m_description->setText(descriptionHtml(s.text(QStringLiteral("withoutKeyDescription")), withoutKeysStyle()));
    m_enterKey->setLabel(s.text(QStringLiteral("enterKey")));
    m_buyNewKey->setLabel(s.text(QStringLiteral("buyNewKey")));
    invalidateLayouts(this);
}

void WithoutKeysWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::silver);
    paintBorder(p, size());
}

} // namespace tovra
