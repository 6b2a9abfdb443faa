#pragma once

#include "ui/navigator.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QScrollArea;

namespace tovra {

class FormHeader;

// The framed dialog: silver, at most 400 wide with 20 pixels free left and
// right of it in the window, the navy title bar and the body inside a 3-pixel
// inset, a raised bevel over its edge; it scrolls when taller than the window.
class FormDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 400;
    static constexpr int kInset = 3;

    struct Header {
        QString title;
        QString iconPath; // none when empty
        bool closable = false;
        bool centredTitle = false;
        int iconHeight = 24;
    };

    FormDialog(const Header &header, QWidget *body, QWidget *parent = nullptr);

    FormHeader *header() const { return m_header; }
    QWidget *body() const { return m_body; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Shows `dialog` over `screen`'s window as a modal route: focus taken from
    // the screen, black veil at 75 %, a tap on the veil closes it with no
    // value. Completes with the value it was closed with. `vertical` is the
    // free space kept above and below it.
    template <typename T> static QCoro::Task<std::optional<T>> show(QWidget *screen, QWidget *dialog, int vertical = 0)
    {
        Navigator *nav = Navigator::of(screen);
        if (!nav) {
            delete dialog;
            co_return std::nullopt;
        }
        Navigator::DialogOptions o;
        o.veilOpacity = 0.75;
        o.dismissible = true;
        o.margins = QMargins(Navigator::kDialogSideMargin, vertical, Navigator::kDialogSideMargin, vertical);
        co_return co_await nav->showDialog<T>(dialog, o);
    }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *e) override;

private:
    // The scroll bar only while the dialog is lower than its content (the
    // window cuts it). Left to the scroll area, a bar that once appeared
    // narrows the content, which then needs more height, and stays.
    void updateScrollBar();

    FormHeader *m_header;
    QWidget *m_body;
    QWidget *m_inner;
    QScrollArea *m_scroll;
};

} // namespace tovra
