#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace tovra {

class NavigatorRoute;

// Moves the keyboard focus to the next (or previous) control under `root` in
// reading order: top to bottom, left to right, the controls inside a group
// before the next group; round to the first after the last. The focus may be
// on `root` or a group under it, which are no Tab stops themselves. False
// when `root` holds no control that takes the focus by Tab.
bool moveFocusWithin(QWidget *root, bool next);

// Completion of one route: set once when the route is removed from the
// navigator. An awaiting coroutine is resumed from the event loop, never from
// inside pop(), so the navigator is settled when the caller goes on.
class RouteCompletion {
public:
    bool isDone() const { return m_done; }
    const QVariant &result() const { return m_result; }
    void complete(const QVariant &result);

    struct Awaiter {
        std::shared_ptr<RouteCompletion> completion;
        bool await_ready() const noexcept { return completion->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { completion->m_waiter = waiter; }
        QVariant await_resume() const { return completion->m_result; }
    };

private:
    bool m_done = false;
    QVariant m_result;
    std::coroutine_handle<> m_waiter;
};

// The window's stack of routes: full pages, pushed without transition, and
// modal dialogs drawn inside the window over a black veil. The root page is
// never removed. Pages and dialogs handed to the navigator become its own and
// are deleted once their route is removed.
//
// Keyboard focus stays inside the top-most route: Tab and Shift+Tab walk only
// its controls, in the order they stand on screen, and the veil takes every
// pointer event meant for what lies under it. Esc closes the top-most route when a close button or a tap on
// the veil would: any full page above the root page, a dismissible dialog, a
// dialog with a close button; other dialogs stay.
class Navigator : public QWidget {
    Q_OBJECT
public:
    // Free space kept around a dialog by default: 20 pixels left and right.
    static constexpr int kDialogSideMargin = 20;

    struct DialogOptions {
        double veilOpacity = 0.75; // black, 0..1
        bool dismissible = true;   // a tap on the veil closes the dialog with no result
        // Esc closes the dialog with no result: always for a dismissible one,
        // and for one that has its own close button.
        bool hasCloseButton = false;
        QMargins margins{kDialogSideMargin, 0, kDialogSideMargin, 0};
    };

    explicit Navigator(QWidget *rootPage, QWidget *parent = nullptr);
    ~Navigator() override;

    // The navigator that shows `widget` (its nearest navigator ancestor).
    static Navigator *of(const QWidget *widget);
    // True while `widget` exists and belongs to a route that is still on its
    // navigator (covered by other routes or not).
    static bool isShown(const QWidget *widget);

    // Pushes a full page above the current routes. Completes with the value
    // the page was popped with.
    QCoro::Task<QVariant> push(QWidget *page);

    // Shows `dialog` as a modal route. Keyboard focus is taken from the
    // current screen first. Completes when the dialog's route is removed:
    // with the value it was popped with when that is a T, otherwise (a tap on
    // the veil, a pop without value or with another type) with no value.
    //
    // The dialog is centred inside the window minus `margins`; its width is
    // the room there up to its maximumWidth() when its horizontal size policy
    // expands, else its size hint (at most the room); likewise its height,
    // with heightForWidth() where the dialog has one.
    template <typename T> QCoro::Task<std::optional<T>> showDialog(QWidget *dialog, DialogOptions options);
    template <typename T> QCoro::Task<std::optional<T>> showDialog(QWidget *dialog, double veilOpacity, bool dismissible)
    {
        DialogOptions o;
        o.veilOpacity = veilOpacity;
        o.dismissible = dismissible;
        return showDialog<T>(dialog, o);
    }

    // Removes the top-most route with `result`; does nothing at the root page.
    // Returns whether a route was removed.
    bool pop(const QVariant &result = QVariant());
    // Whether a route above the root page exists.
    bool canPop() const { return m_routes.size() > 1; }
    // Closes the top-most route if the navigator can close one.
    bool maybePop(const QVariant &result = QVariant()) { return canPop() && pop(result); }

    int depth() const { return int(m_routes.size()); }
    // Whether Esc closes the top-most route now.
    bool escapeCloses() const;
    // The page or dialog of the top-most route.
    QWidget *topWidget() const;
    // Whether the top-most route is a dialog.
    bool topIsDialog() const;
    // True when `widget` lies inside a route that is on this navigator.
    bool contains(const QWidget *widget) const;

signals:
    // Emitted after every push and pop.
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    // The keyboard goes to the top-most route after every change of routes:
    // to the page or dialog itself, which draws no focus, so the first Tab
    // goes to its first control and a screen reader reads the dialog.
    void focusTop();

private:
    RouteCompletion::Awaiter addRoute(NavigatorRoute *route);
    RouteCompletion::Awaiter openDialog(QWidget *dialog, const DialogOptions &options);
    void updateVisibility();
    NavigatorRoute *routeOf(const QWidget *widget) const;

    std::vector<NavigatorRoute *> m_routes;
};

template <typename T> QCoro::Task<std::optional<T>> Navigator::showDialog(QWidget *dialog, DialogOptions options)
{
    const QVariant result = co_await openDialog(dialog, options);
    // Nothing of the navigator is touched after the wait: it may be gone.
    if (result.metaType() != QMetaType::fromType<T>())
        co_return std::nullopt;
    co_return result.value<T>();
}

// The "is this screen still shown" check for coroutines: take it before a
// wait, ask it after every wait.
class ScreenGuard {
public:
    explicit ScreenGuard(QWidget *screen) : m_screen(screen) {}
    bool isShown() const { return Navigator::isShown(m_screen.data()); }
    explicit operator bool() const { return isShown(); }
    QWidget *screen() const { return m_screen.data(); }

private:
    QPointer<QWidget> m_screen;
};

} // namespace tovra
