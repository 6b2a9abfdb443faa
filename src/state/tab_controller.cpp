#include "tab_controller.h"

namespace tovra {

TabController::TabController(int length, QObject *parent) : QObject(parent), m_length(length) {}

void TabController::animateTo(int index)
{
    if (index < 0 || index >= m_length || index == m_index)
        return;
    m_previousIndex = m_index;
    m_index = index;
    emit indexChanged(index);
}

} // namespace tovra
