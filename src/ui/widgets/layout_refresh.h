#pragma once

#include <QLayout>
#include <QWidget>

namespace tovra {

// Marks every layout under `root` for a fresh computation. Texts that change
// before a widget was ever shown (a language change while a tab was never
// opened, say) do not reach the layouts' cached sizes on their own; the next
// activation (at the latest when the widget is shown) then measures anew.
inline void invalidateLayouts(QWidget *root)
{
    for (QLayout *layout : root->findChildren<QLayout *>())
        layout->invalidate();
    if (root->layout())
        root->layout()->invalidate();
    root->updateGeometry();
}

} // namespace tovra
