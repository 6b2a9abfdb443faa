#include "vpn_tab.h"

#include "app/state_objects.h"
#include "keys/vpn_keys_provider.h"
#include "ui/style/palette.h"
#include "ui/widgets/without_keys_widget.h"
#include "ui/widgets/key_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QVBoxLayout>

namespace tovra {

VpnTab::VpnTab(StateObjects &states, QWidget *parent) : QWidget(parent), m_states(states)
{
    setObjectName(QStringLiteral("vpnTab"));
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("vpnTabScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it shows no focus, and it scrolls to
    // whichever of its controls takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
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
    // Each card keeps 15 pixels free below it.
    m_cardsLayout->setContentsMargins(0, 0, 0, KeyCardNew::kOuterMargin);
    m_cardsLayout->setSpacing(KeyCardNew::kOuterMargin);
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
    const VpnKeysProvider &store = m_states.vpnKeys();
    const bool hasKeys = !store.vpnKeys().empty();
    m_cards->setVisible(hasKeys);
    // While the stored keys are still being read, the tab stays blank
    // rather than offer to add a first key.
    const bool offerFirstKey = !hasKeys && store.isLoaded();
    m_empty->setVisible(offerFirstKey);
    refreshCards();
    if (offerFirstKey)
        refreshEmptyState();
}

void VpnTab::refreshCards()
{
    const std::vector<VpnKeyPtr> &keys = m_states.vpnKeys().vpnKeys();
    const size_t n = keys.size();
    QHash<const VpnKeyNew *, KeyCardNew *> byRecord;
    byRecord.reserve(m_cardList.size());
    for (KeyCardNew *card : std::as_const(m_cardList))
        byRecord.insert(card->key().get(), card);

    // First the cards that show the very record.
    std::vector<KeyCardNew *> next(n, nullptr);
    QSet<KeyCardNew *> used;
    for (size_t i = 0; i < n; ++i) {
        KeyCardNew *card = byRecord.value(keys[i].get());
        if (card && !used.contains(card)) {
            next[i] = card;
            used.insert(card);
        }
    }
    // Then records the store replaced under the same id (an edited key keeps
    // its card and its place); new cards for new keys.
    QMultiHash<QString, KeyCardNew *> freeById;
    for (KeyCardNew *card : std::as_const(m_cardList))
        if (!used.contains(card))
            freeById.insert(card->key()->id, card);
    const int cardWidth = KeyCardNew::widthForWindow(width());
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
        if (next[i])
            continue;
        changed = true;
        auto it = freeById.find(keys[i]->id);
        if (it != freeById.end()) {
            next[i] = *it;
            freeById.erase(it);
            next[i]->setKey(keys[i]);
        } else {
            next[i] = new KeyCardNew(m_states, keys[i], m_cards);
            next[i]->setFixedWidth(cardWidth);
        }
        used.insert(next[i]);
    }
    for (KeyCardNew *card : std::as_const(m_cardList))
        if (!used.contains(card)) {
            delete card;
            changed = true;
        }
    QList<KeyCardNew *> order(next.begin(), next.end());
    if (!changed && order == m_cardList)
        return;
    // The layout follows the new order.
    for (KeyCardNew *card : std::as_const(order))
        m_cardsLayout->removeWidget(card);
    for (KeyCardNew *card : std::as_const(order))
        m_cardsLayout->addWidget(card, 0, Qt::AlignHCenter);
    m_cardList = std::move(order);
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

void VpnTab::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    const int w = KeyCardNew::widthForWindow(width());
    for (KeyCardNew *card : std::as_const(m_cardList))
        card->setFixedWidth(w);
}

void VpnTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::blue);
}

} // namespace tovra
