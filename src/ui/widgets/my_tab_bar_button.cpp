#include "my_tab_bar_button.h"

#include "ui/accessibility.h"
#include "state/app_state.h"
#include "ui/controls/icon_buttons.h"
#include "ui/painters/painters.h"
#include "ui/style/text_styles.h"

#include <QFontMetrics>
#include <QPainter>

namespace tovra {

namespace {
constexpr int kImage = 28;
constexpr int kGap = 8;
} // namespace

MyTabBarButton::MyTabBarButton(AppState &appState, int tabIndex, const QString &imagePath, const QString &labelKey,
                               Action action, QWidget *parent)
    : PushControl(parent), m_appState(appState), m_tabIndex(tabIndex), m_imagePath(imagePath), m_labelKey(labelKey)
{
    m_keepFocusOnKey = true;
    m_dottedInset = 12;
    setAction(std::move(action));
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&appState, &AppState::changed, this, qOverload<>(&QWidget::update));
}

bool MyTabBarButton::isSelected() const
{
    const TabController *tabs = m_appState.tabController();
    return tabs && tabs->index() == m_tabIndex;
}

QString MyTabBarButton::label() const { return m_appState.text(m_labelKey); }

void MyTabBarButton::paintBackground(QPainter &p)
{
    if (isSelected())
        paintChessBoard(p, size());
}

void MyTabBarButton::paintContent(QPainter &p)
{
    const TextStyle style = tabButStyle();
    const QFont font = style.font();
    const QFontMetrics fm(font);
    const QString text = fm.elidedText(label(), Qt::ElideRight, std::max(0, width() - kImage - kGap - 8));
    const int rowWidth = kImage + kGap + fm.horizontalAdvance(text);
    const int x = std::max(0, (width() - rowWidth) / 2);
    drawImageInBox(p, m_imagePath, QRect(x, (height() - kImage) / 2, kImage, kImage));
    p.setFont(font);
    p.setPen(style.color);
    p.drawText(QRect(x + kImage + kGap, 0, width() - x - kImage - kGap, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text);
}

} // namespace tovra
