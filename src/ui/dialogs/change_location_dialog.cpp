#include "ui/dialogs/change_location_dialog.h"

#include "ui/accessibility.h"
#include "state/app_state.h"
#include "state/state_objects.h"
#include "core/debug.h"
#include "engine/connection_provider.h"
#include "keys/location_search.h"
#include "ui/controls/form_header.h"
#include "ui/controls/icon_buttons.h"
#include "ui/navigator.h"
#include "ui/painters/painters.h"
#include "ui/style/fonts.h"
#include "ui/style/palette.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/location_list.h"
#include "ui/widgets/my_sort_button.h"

#include <QBoxLayout>
#include <QFocusEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace tovra {

namespace {

const QColor kHintGrey = QColor::fromRgba(0xFF9B9B9B);
constexpr int kMagnifierSize = 20;
constexpr int kMagnifierLeft = 12;
constexpr int kFadeHeight = 25;

// The magnifier, 10 x 10 cells of 2 pixels.
void paintMagnifier(QPainter &p, QPoint topLeft)
{
    static const char *const cells[] = {
        "..XXXX....", ".X....X...", "X......X..", "X......X..", "X......X..",
        "X......X..", ".X....X...", "..XXXXXX..", ".......XX.", "........XX",
    };
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            if (cells[y][x] == 'X')
                p.fillRect(topLeft.x() + x * 2, topLeft.y() + y * 2, 2, 2, kHintGrey);
        }
    }
}

// The silver box of the picker with its raised bevel.
class PickerBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette::silver);
        paintBorder(p, size());
    }
};

// The strip over the list's lower edge: transparent to silver.
class FadeStrip : public QWidget {
public:
    explicit FadeStrip(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("locationFade"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        QColor clear = palette::silver;
        clear.setAlpha(0);
        g.setColorAt(0, clear);
        g.setColorAt(1, palette::silver);
        p.fillRect(rect(), g);
    }
};

} // namespace

// ---- LocationSearchField ----------------------------------------------------

LocationSearchField::LocationSearchField(QWidget *parent) : QWidget(parent)
{
    installAccessibility();
    setObjectName(QStringLiteral("locationSearchField"));
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("locationSearch"));
    m_edit->setFrame(false);
    m_edit->setFont(makeFont(QString::fromLatin1(kTovraFamily), 16));
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, palette::black);
    m_edit->setPalette(pal);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_edit->installEventFilter(this);
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        update(); // the hint
        emit textChanged(text);
    });
    // Finishing the edit moves the focus to the key listener around the field.
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { setFocus(Qt::OtherFocusReason); });
}

bool LocationSearchField::showsFocus() const
{
    return hasFocus() || m_edit->hasFocus();
}

void LocationSearchField::resizeEvent(QResizeEvent *)
{
    const int left = kMagnifierLeft + kMagnifierSize + 8;
    m_edit->setGeometry(left, 2, std::max(0, width() - left - 8), height() - 4);
}

bool LocationSearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void LocationSearchField::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    update();
}

void LocationSearchField::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    update();
}

void LocationSearchField::mousePressEvent(QMouseEvent *)
{
    m_edit->setFocus(Qt::MouseFocusReason);
}

void LocationSearchField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::white);
    paintMagnifier(p, QPoint(kMagnifierLeft, (height() - kMagnifierSize) / 2));
    if (m_edit->text().isEmpty()) {
        p.setFont(makeFont(QString::fromLatin1(kTovraFamily), 16, 100));
        p.setPen(kHintGrey);
        const QRect r = m_edit->geometry();
        const int margin = m_edit->textMargins().left() + 2; // where the line edit starts its text
        p.drawText(r.adjusted(margin, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, kHint);
    }
    paintBorderPressed(p, size());
    if (showsFocus())
        paintDottedBorder(p, size(), 6);
}

// ---- ChangeLocationDialog ---------------------------------------------------

ChangeLocationDialog::ChangeLocationDialog(StateObjects &states, QWidget *parent)
    : QWidget(parent), m_connection(states.connection()), m_appState(states.appState())
{
    setObjectName(QStringLiteral("changeLocationDialog"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_box = new PickerBox(this);
    m_box->setObjectName(QStringLiteral("locationBox"));
    auto *column = new QVBoxLayout(m_box);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(0);

    m_header = new FormHeader(kTitle, kIcon, 24, true, true, m_box);
    column->addWidget(m_header);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(10);
    m_search = new LocationSearchField(m_box);
    speakAs(m_search, m_appState, QStringLiteral("searchLocations"));
    speakAs(m_search->edit(), m_appState, QStringLiteral("searchLocations"));
    speakAs(m_header->closeButton(), m_appState, QStringLiteral("close"));
    m_sortToggle = new MyButtonB(
        QStringLiteral("assets/sort.webp"), [this] { toggleSortOptions(); }, 50, m_box);
    m_sortToggle->setObjectName(QStringLiteral("sortToggle"));
    speakAs(m_sortToggle, m_appState, QStringLiteral("sortLocations"));
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_sortToggle);
    column->addLayout(searchRow);

    m_sortPanel = new QWidget(m_box);
    m_sortPanel->setObjectName(QStringLiteral("sortPanel"));
    auto *sortColumn = new QVBoxLayout(m_sortPanel);
    sortColumn->setContentsMargins(10, 0, 10, 10);
    sortColumn->setSpacing(10);
    m_byAlphabet = new MySortButton(
        QString(), false, [this] { chooseSortType(VlessSortType::byAlphabet); }, m_sortPanel);
    m_byAlphabet->setObjectName(QStringLiteral("sortAlphabetically"));
    m_byPing = new MySortButton(
        QString(), false, [this] { chooseSortType(VlessSortType::byPing); }, m_sortPanel);
    m_byPing->setObjectName(QStringLiteral("sortByPing"));
    sortColumn->addWidget(m_byAlphabet);
    sortColumn->addWidget(m_byPing);
    m_sortPanel->hide();
    column->addWidget(m_sortPanel);

    m_list = new LocationList(m_box);
    speakAs(m_list, m_appState, QStringLiteral("locationList"));
    column->addWidget(m_list, 1);
    m_fade = new FadeStrip(m_box);

    connect(m_search, &LocationSearchField::textChanged, this, &ChangeLocationDialog::searchLocation);
    connect(m_list, &LocationList::rowChosen, this, &ChangeLocationDialog::chooseRow);
    connect(&m_connection, &ConnectionProvider::changed, this, &ChangeLocationDialog::refresh);
    connect(&m_appState, &AppState::changed, this, [this] {
        retranslate();
        refresh();
    });

    searchRow->setContentsMargins(10, 15, 10, 15);
    retranslate();
    refresh();
}

QCoro::Task<> ChangeLocationDialog::show(QWidget *screen, StateObjects &states)
{
    Navigator *nav = Navigator::of(screen);
    if (!nav)
        co_return;
    Navigator::DialogOptions o;
    o.veilOpacity = kVeilOpacity;
    o.dismissible = false;
    o.hasCloseButton = true;
    o.margins = QMargins();
    co_await nav->showDialog<bool>(new ChangeLocationDialog(states), o);
}

QSize ChangeLocationDialog::sizeHint() const
{
    return {393, 752};
}

void ChangeLocationDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * kBackdropOpacity)));
}

void ChangeLocationDialog::placeBox()
{
    const int w = std::min(kMaxWidth, std::max(0, width() - 2 * kSideMargin));
    const int h = std::max(0, height() - 2 * kVerticalMargin);
    m_box->setGeometry((width() - w) / 2, kVerticalMargin, w, h);
    // A landscape window keeps less room above and below the search field.
    const QWidget *win = window();
    const int vertical = win && win->width() > win->height() ? 8 : 15;
    if (auto *row = m_box->layout() ? qobject_cast<QVBoxLayout *>(m_box->layout()) : nullptr) {
        if (auto *searchRow = qobject_cast<QHBoxLayout *>(row->itemAt(1)->layout()))
            searchRow->setContentsMargins(10, vertical, 10, vertical);
    }
    m_box->layout()->activate();
    const QRect list = m_list->geometry();
    m_fade->setGeometry(list.left(), list.bottom() + 1 - kFadeHeight, list.width(), kFadeHeight);
    m_fade->raise();
}

void ChangeLocationDialog::resizeEvent(QResizeEvent *)
{
    placeBox();
}

void ChangeLocationDialog::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    placeBox();
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    // After the first frame: one refresh, and the active row takes the focus
    // and comes into view.
    QPointer<ChangeLocationDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->refresh();
        self->m_list->focusRowAndReveal(self->m_list->rows()->activeRow());
    });
}

void ChangeLocationDialog::retranslate()
{
    m_byAlphabet->setLabel(m_appState.text(QStringLiteral("alphabetically")));
    m_byPing->setLabel(m_appState.text(QStringLiteral("byPing")));
    m_list->rows()->setLatencyFormat(m_appState.text(QStringLiteral("pingMs")));
}

void ChangeLocationDialog::refresh()
{
    const VpnKeyPtr &key = m_connection.currentKey();
    m_byAlphabet->setSelected(m_connection.sortType() == VlessSortType::byAlphabet);
    m_byPing->setSelected(m_connection.sortType() == VlessSortType::byPing);
    if (m_searchResults)
        m_list->rows()->setRows(key, false, *m_searchResults);
    else
        m_list->rows()->setRows(key, true, key ? key->vlessStatics.list() : std::vector<VlessStaticPtr>());
}

void ChangeLocationDialog::searchLocation(const QString &text)
{
    if (text.isEmpty()) {
        m_searchResults.reset();
        refresh();
        return;
    }
    const VpnKeyPtr key = m_connection.currentKey();
    if (!key || key->vlessStatics.empty())
        return;
    try {
        std::vector<VlessStaticPtr> ordered;
        ordered.reserve(key->vlessStatics.size());
        for (const LocationMatch &m : searchLocations(key->vlessStatics, text))
            ordered.push_back(m.entry);
        m_searchResults = std::move(ordered);
        m_list->scrollToTop();
    } catch (const std::exception &e) {
        TDEBUG() << "Search location error: " << e.what();
        m_searchResults.reset();
    }
    refresh();
}

void ChangeLocationDialog::toggleSortOptions()
{
    m_showSortOptions = !m_showSortOptions;
    m_sortPanel->setVisible(m_showSortOptions);
    placeBox();
}

void ChangeLocationDialog::chooseSortType(VlessSortType type)
{
    m_connection.changeSortType(type);
    // The controller notifies only when it re-sorts a connected key; the
    // selected button follows the choice in any case.
    refresh();
}

void ChangeLocationDialog::chooseRow(VlessStaticPtr entry)
{
    // Started, not awaited; the controller refreshes the pin itself.
    m_connection.changeLocation(std::move(entry));
    if (Navigator *nav = Navigator::of(this))
        nav->maybePop();
}

} // namespace tovra
