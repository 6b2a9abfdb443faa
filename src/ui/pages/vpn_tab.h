#pragma once

#include "ui/widgets/key_card.h"

#include <QWidget>

class QAbstractScrollArea;
class QScrollArea;
class QVBoxLayout;

namespace tovra {

class KeyCardList;
class KeyCardNew;
class StateObjects;

// The VPN tab: on the blue background a scrolling column that starts with 15
// pixels of space and holds one key card per stored key, in the store's
// order, aligned to the top (cards are made as they come into sight); with
// no key, the empty-state panel at the bottom of the tab. It refreshes
// whenever the key store notifies.
class VpnTab : public QWidget {
    Q_OBJECT
public:
    explicit VpnTab(StateObjects &states, KeyCardNew::Limits cardLimits = {}, QWidget *parent = nullptr);

    // Where the key cards live (the scroll area of the cards), and where the
    // empty state lives.
    KeyCardList *cardList() const { return m_cards; }
    QAbstractScrollArea *scrollArea() const;
    QWidget *emptyArea() const { return m_empty; }
    // The key cards that exist now (those in and near sight), in the
    // store's order.
    const QList<KeyCardNew *> &cards() const;

public slots:
    void refresh();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refreshEmptyState();

    StateObjects &m_states;
    KeyCardList *m_cards;
    QScrollArea *m_emptyScroll;
    QWidget *m_empty;
    QVBoxLayout *m_emptyLayout;
    QWidget *m_emptyWidget = nullptr;
};

} // namespace tovra
