#include "about_tab.h"

#include "ui/style/palette.h"

#include <QPainter>

namespace tovra {

AboutTab::AboutTab(StateObjects &states, QWidget *parent) : QWidget(parent), m_states(states)
{
    setObjectName(QStringLiteral("aboutTab"));
    // The launchers are placed here.
}

void AboutTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::blue);
}

} // namespace tovra
