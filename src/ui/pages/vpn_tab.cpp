#include "vpn_tab.h"

#include "state/state_objects.h"
#include "keys/vpn_keys_provider.h"
#include "ui/style/palette.h"
#include "ui/widgets/key_card_list.h"
#include "ui/widgets/thin_scroll_bar.h"
#include "ui/widgets/without_keys_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

VpnTab::VpnTab(StateObjects &states, KeyCardNew::Limits cardLimits, QWidget *parent) : QWidget(parent), m_states(states)
{
    setObjectName(QStringLiteral("vpnTab"));
    // With keys: the column of cards, aligned to the top, with the thin
    // thumb over the right edge (the cards keep their margins).
    m_cards = new KeyCardList(states, cardLimits, this);
    ThinScrollBar::install(m_cards, QStringLiteral("vpnTabScrollBar"));

    // Without: the empty-state panel at the bottom of the tab, scrolling
    // when the window is too low for it.
    m_emptyScroll = new QScrollArea(this);
    m_emptyScroll->setObjectName(QStringLiteral("vpnTabScroll"));
    m_emptyScroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it shows no focus, and it scrolls to
    // whichever of its controls takes the focus.
    m_emptyScroll->setFocusPolicy(Qt::NoFocus);
    m_emptyScroll->setWidgetResizable(true);
    m_emptyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_emptyScroll->viewport()->setAutoFillBackground(false);
    ThinScrollBar::install(m_emptyScroll, QStringLiteral("vpnTabEmptyScrollBar"));
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, KeyCardList::kTop, 0, 0);
    columnLayout->setSpacing(0);
    m_empty = new QWidget(column);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    m_emptyLayout = new QVBoxLayout(m_empty);
    m_emptyLayout->setContentsMargins(15, 15, 15, 15);
    m_emptyLayout->setSpacing(0);
    columnLayout->addStretch(1);
    columnLayout->addWidget(m_empty);
    m_emptyScroll->setWidget(column);
    column->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_cards);
    layout->addWidget(m_emptyScroll);

    connect(&states.vpnKeys(), &VpnKeysProvider::changed, this, &VpnTab::refresh);
    refresh();
}

QAbstractScrollArea *VpnTab::scrollArea() const
{
    return m_cards;
}

const QList<KeyCardNew *> &VpnTab::cards() const
{
    return m_cards->cards();
}

void VpnTab::refresh()
{
    const VpnKeysProvider &store = m_states.vpnKeys();
    const bool hasKeys = !store.vpnKeys().empty();
    // The one going first: the other, shown, is laid out at once over the
    // whole tab.
    m_emptyScroll->setVisible(!hasKeys);
    m_cards->setVisible(hasKeys);
    // While the stored keys are still being read, the tab stays blank
    // rather than offer to add a first key.
    const bool offerFirstKey = !hasKeys && store.isLoaded();
    m_empty->setVisible(offerFirstKey);
    m_cards->refreshCards();
    if (offerFirstKey)
        refreshEmptyState();
}

void VpnTab::refreshEmptyState()
{
    // The empty-state panel is made the first time it is shown (a loaded
    // store without keys) and then kept.
    if (m_emptyWidget)
        return;
    m_emptyWidget = new WithoutKeysWidget(m_states, m_empty);
    // Centred, as wide as the area but at most its own maximum.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(m_emptyWidget, 1000);
    row->addStretch(1);
    m_emptyLayout->addLayout(row);
}

void VpnTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::blue);
}

} // namespace tovra
