#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tovra {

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

public slots:
    void refresh();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refreshCards();
    void refreshEmptyState();

    StateObjects &m_states;
    QScrollArea *m_scroll;
    QWidget *m_column;
    QWidget *m_cards;
    QVBoxLayout *m_cardsLayout;
    QWidget *m_empty;
    QVBoxLayout *m_emptyLayout;
    QWidget *m_emptyWidget = nullptr;
};

} // namespace tovra
