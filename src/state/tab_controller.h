#pragma once

#include <QObject>

namespace tovra {

// Which tab of the main page is selected. A plain model: the main page creates
// it, keeps it in AppState and draws its tab view from it (animating the move
// when the index changes), so that any screen can switch tabs without knowing
// the page's widgets.
class TabController : public QObject {
    Q_OBJECT
public:
    explicit TabController(int length, QObject *parent = nullptr);

    int length() const { return m_length; }
    int index() const { return m_index; }
    int previousIndex() const { return m_previousIndex; }

    // Selects the tab; the view animates to it. An index out of range or the
    // current one changes nothing.
    void animateTo(int index);

signals:
    void indexChanged(int index);

private:
    int m_length;
    int m_index = 0;
    int m_previousIndex = 0;
};

} // namespace tovra
