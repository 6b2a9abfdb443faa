#pragma once

#include "ui/controls/push_control.h"

namespace tovra {

class AppState;

// A tab button of the main page's bottom bar: an image and a label, centred.
// The selected tab (the tab controller's index) shows the checkerboard and a
// sunken bevel and never the dotted rectangle; the others are raised and show
// it while focused. A keyboard activation keeps the focus.
class MyTabBarButton : public PushControl {
    Q_OBJECT
public:
    MyTabBarButton(AppState &appState, int tabIndex, const QString &imagePath, const QString &labelKey,
                   Action action, QWidget *parent = nullptr);
    int tabIndex() const { return m_tabIndex; }
    bool isSelected() const;
    QString label() const override;
    std::optional<bool> selection() const override { return isSelected(); }
    QSize sizeHint() const override { return {88, 40}; }
    QSize minimumSizeHint() const override { return {88, 36}; }

protected:
    bool isSunken() const override { return isSelected() || isPressed(); }
    bool showsDotted() const override { return hasFocus() && !isSelected(); }
    void paintBackground(QPainter &p) override;
    void paintContent(QPainter &p) override;

private:
    AppState &m_appState;
    int m_tabIndex;
    QString m_imagePath;
    QString m_labelKey;
};

} // namespace tovra
