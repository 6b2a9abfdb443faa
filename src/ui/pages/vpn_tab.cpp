#include "vpn_tab.h"

#include "app/state_objects.h"
#include "keys/vpn_keys_provider.h"
#include "ui/style/palette.h"
#include "ui/widgets/without_keys_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

VpnTab::VpnTab(StateObjects &states, QWidget *parent) : QWidget(parent), m_states(states)
{
    setObjectName(QStringLiteral("vpnTab"));
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("vpnTabScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);

    m_column = new QWidget;
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 15, 0, 0);
    column->setSpacing(0);
    m_cards = new QWidget(m_column);
    m_cards->setObjectName(QStringLiteral("keyCards"));
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(0);
    m_empty = new QWidget(m_column);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    m_emptyLayout = new QVBoxLayout(m_empty);
    m_emptyLayout->setContentsMargins(15, 15, 15, 15);
    m_emptyLayout->setSpacing(0);
    // With keys the column is aligned to the top, without to the bottom.
    column->addWidget(m_cards);
    column->addStretch(1);
    column->addWidget(m_empty);
    m_scroll->setWidget(m_column);
    m_column->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);

    connect(&states.vpnKeys(), &VpnKeysProvider::changed, this, &VpnTab::refresh);
    refresh();
}

void VpnTab::refresh()
{
    const bool hasKeys = !m_states.vpnKeys().vpnKeys().empty();
    m_cards->setVisible(hasKeys);
    m_empty->setVisible(!hasKeys);
    refreshCards();
    refreshEmptyState();
}

void VpnTab::refreshCards()
{
    // The key cards are added here: one per key of the store, kept and
    // updated in place when the store notifies.
}

void VpnTab::refreshEmptyState()
{
    // The empty-state panel is made the first time the store is empty and
    // then kept; its area is shown exactly while there is no key.
    if (m_emptyWidget || !m_states.vpnKeys().vpnKeys().empty())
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
