#pragma once

#include "ui/widgets/key_card.h"

#include <QAbstractScrollArea>
#include <QList>

#include <vector>

namespace tovra {

class KeyCardNew;
class StateObjects;

// The scrolling column of key cards on the VPN tab: 15 pixels of space, then
// one card per stored key in the store's order, each centred and keeping 15
// pixels free below it. The column is as tall as all the cards together, but
// cards exist only in and near the part in sight: scrolling makes the cards
// that come near and takes away (or reuses) those that went far, so the
// window costs the same with three keys or a million. A card whose key is
// being refreshed stays until the refresh ends, wherever it is. A card's
// control that Tab moves to is scrolled into sight.
class KeyCardList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kTop = 15;
    // The pointer wheel and the arrow keys move by this many pixels a step.
    static constexpr int kScrollStep = 20;

    explicit KeyCardList(StateObjects &states, KeyCardNew::Limits cardLimits = {}, QWidget *parent = nullptr);
    ~KeyCardList() override;

    // The cards that exist now, in the store's order.
    const QList<KeyCardNew *> &cards() const { return m_cards; }
    // Where the card of the key at `index` of the store's list stands in
    // the column (whether or not the card exists now).
    int cardTop(qsizetype index) const;
    // The store's position of a card's key; -1 for a card not in the list.
    qsizetype indexOf(const KeyCardNew *card) const;

    // Follows the store's list: cards of keys still stored keep their card
    // (a record the store replaced under the same id is handed to its card),
    // the column takes the new length, and the part in sight gets its cards.
    void refreshCards();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Placed {
        qsizetype index;
        KeyCardNew *card;
    };

    int pitch() const;
    qsizetype shownCount() const;
    // The keys whose cards overlap the column's rows [top, bottom).
    std::pair<qsizetype, qsizetype> indexRange(qint64 top, qint64 bottom) const;
    void updateScrollRange();
    void placeCards();
    void bringIntoSight(QWidget *control);
    void retire(KeyCardNew *card);

    StateObjects &m_states;
    KeyCardNew::Limits m_cardLimits;
    int m_cardHeight;
    std::vector<Placed> m_placed; // by index
    QList<KeyCardNew *> m_cards;
};

} // namespace tovra
