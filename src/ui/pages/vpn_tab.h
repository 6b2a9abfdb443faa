#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tovra {

class KeyCardNew;
class StateObjects;

// The VPN tab: on the blue background a scrolling column that starts with 15
// pixels of space and holds one key card per stored key, in the store's
// order, aligned to the top; with no key, the empty-state panel at the bottom
// of the tab. It refreshes whenever the key store notifies.
class VpnTab : public QWidget {
    Q_OBJECT
public:
    explicit VpnTab(StateObjects &states, QWidget *parent = nullptr);

    // Where the key cards live, and where the empty state lives.
    QWidget *cardsArea() const { return m_cards; }
    QWidget *emptyArea() const { return m_empty; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The key cards in the order shown.
    const QList<KeyCardNew *> &cards() const { return m_cardList; }

public slots:
    void refresh();
    // One card per stored key, in the store's order. Cards of keys still
    // stored are kept (a record the store replaced under the same id is
    // handed to its card); cards are made only for new keys and removed
    // only for deleted ones. The controller's notifications never come here:
    // each card refreshes its own labels.
    void refreshCards();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void refreshEmptyState();

    StateObjects &m_states;
    QScrollArea *m_scroll;
    QWidget *m_column;
    QWidget *m_cards;
    QVBoxLayout *m_cardsLayout;
    QWidget *m_empty;
    QVBoxLayout *m_emptyLayout;
    QWidget *m_emptyWidget = nullptr;
    QList<KeyCardNew *> m_cardList;
};

} // namespace tovra
