#pragma once

#include <QWidget>

namespace tovra {

class StateObjects;

// The About tab: the link launchers of the links catalogue on the blue page.
class AboutTab : public QWidget {
    Q_OBJECT
public:
    explicit AboutTab(StateObjects &states, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    StateObjects &m_states;
};

} // namespace tovra
