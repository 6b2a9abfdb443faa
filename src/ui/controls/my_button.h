#pragma once

#include "ui/controls/push_control.h"

#include <QPointer>

#include <optional>

namespace tovra {

class Spinner;

// The wide push button: 40 high, the label centred in "tovra" 14, an optional
// leading icon before it. Its width fills the parent when full-width, else it
// is 0.85 of the window's width, kept within 313..390. While loading it shows
// a spinner instead of the label and ignores presses and activation.
class MyButton : public PushControl {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    static constexpr int kMinWidth = 313;
    static constexpr int kMaxWidth = 390;

    struct Leading {
        QString imagePath; // e.g. "assets/update_icon.webp"
        QSize size{24, 24};
        int inset = 0;
    };

    MyButton(const QString &label, QColor background, Action action, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    QString label() const override { return m_label; }
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setFullWidth(bool fullWidth);
    bool isFullWidth() const { return m_fullWidth; }
    void setLeading(const Leading &leading);
    void setBackground(const QColor &c)
    {
        m_background = c;
        update();
    }

    // The width the button takes in a window `windowWidth` wide (not full-width).
    static int widthForWindow(int windowWidth);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {kHeight, kHeight}; }

protected:
    bool isInteractive() const override { return !m_loading; }
    bool isSunken() const override { return !m_loading && isPressed(); }
    void paintContent(QPainter &p) override;
    void showEvent(QShowEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_label;
    bool m_loading = false;
    bool m_fullWidth = false;
    std::optional<Leading> m_leading;
    Spinner *m_spinner;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace tovra
