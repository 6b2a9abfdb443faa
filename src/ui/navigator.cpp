#include "navigator.h"

#include "ui/widgets/blocking_overlay.h"

#include <QApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace tovra {

void RouteCompletion::complete(const QVariant &result)
{
    if (m_done)
        return;
    m_done = true;
    m_result = result;
    const std::coroutine_handle<> waiter = std::exchange(m_waiter, {});
    if (!waiter)
        return;
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    else
        waiter.resume();
}

// One route: a full page, or a dialog over its veil. Fills the navigator.
class NavigatorRoute : public QWidget {
public:
    NavigatorRoute(QWidget *content, QWidget *parent) : QWidget(parent), m_content(content) {}

    QWidget *content() const { return m_content; }
    virtual bool isDialog() const { return false; }
    virtual bool escapeCloses() const { return true; }
    std::shared_ptr<RouteCompletion> completion = std::make_shared<RouteCompletion>();

protected:
    QPointer<QWidget> m_content;
};

namespace {

class PageRoute : public NavigatorRoute {
public:
    PageRoute(QWidget *page, QWidget *parent) : NavigatorRoute(page, parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(page);
    }
};

class DialogRoute : public NavigatorRoute {
public:
    DialogRoute(QWidget *dialog, const Navigator::DialogOptions &options, Navigator *navigator)
        : NavigatorRoute(dialog, navigator), m_navigator(navigator), m_options(options)
    {
        dialog->setParent(this);
        dialog->show();
    }

    bool isDialog() const override { return true; }
    bool escapeCloses() const override { return m_options.dismissible || m_options.hasCloseButton; }

    void placeDialog()
    {
        if (!m_content)
            return;
        const QRect room = rect().marginsRemoved(m_options.margins);
        const QSize hint = m_content->sizeHint().expandedTo(m_content->minimumSizeHint());
        const QSizePolicy policy = m_content->sizePolicy();
        int w = (policy.horizontalPolicy() & QSizePolicy::ExpandFlag) ? m_content->maximumWidth() : hint.width();
        w = std::max(0, std::min(w, room.width()));
        int h = m_content->hasHeightForWidth() ? m_content->heightForWidth(w) : hint.height();
        if (policy.verticalPolicy() & QSizePolicy::ExpandFlag)
            h = m_content->maximumHeight();
        h = std::max(0, std::min(h, room.height()));
        m_content->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(w, h), room));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const double opacity = std::clamp(m_options.veilOpacity, 0.0, 1.0);
        p.fillRect(rect(), QColor(0, 0, 0, int(opacity * 255 + 0.5)));
    }

    void resizeEvent(QResizeEvent *) override { placeDialog(); }

    bool event(QEvent *e) override
    {
        // The dialog asks for a new size (its content changed).
        if (e->type() == QEvent::LayoutRequest)
            placeDialog();
        return QWidget::event(e);
    }

    bool onVeil(const QPoint &pos) const { return !m_content || !m_content->geometry().contains(pos); }

    // A tap is a press and a release both on the veil. Presses that a
    // control of the dialog does not take arrive here too; they are not taps
    // on the veil.
    void mousePressEvent(QMouseEvent *e) override
    {
        m_pressOnVeil = e->button() == Qt::LeftButton && onVeil(e->position().toPoint());
        e->accept();
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        e->accept();
        const bool tap = m_pressOnVeil && e->button() == Qt::LeftButton && onVeil(e->position().toPoint());
        m_pressOnVeil = false;
        if (tap && m_options.dismissible && m_navigator && m_navigator->topWidget() == m_content.data())
            m_navigator->pop();
    }

    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void wheelEvent(QWheelEvent *e) override { e->accept(); }

private:
    QPointer<Navigator> m_navigator;
    Navigator::DialogOptions m_options;
    bool m_pressOnVeil = false;
};

} // namespace

Navigator::Navigator(QWidget *rootPage, QWidget *parent) : QWidget(parent)
{
    auto *root = new PageRoute(rootPage, this);
    m_routes.push_back(root);
    root->setGeometry(rect());
    root->show();
    // Esc anywhere in the window, whichever control has the focus (or none).
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (escapeCloses())
            pop();
    });
}

bool Navigator::escapeCloses() const
{
    return canPop() && m_routes.back()->escapeCloses();
}

Navigator::~Navigator()
{
    // Whoever still waits for a route learns that it is gone, with no value.
    for (NavigatorRoute *route : m_routes)
        route->completion->complete(QVariant());
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *nav = qobject_cast<Navigator *>(w))
            return nav;
    }
    return nullptr;
}

bool Navigator::isShown(const QWidget *widget)
{
    if (!widget)
        return false;
    Navigator *nav = of(widget);
    return nav && nav->contains(widget);
}

NavigatorRoute *Navigator::routeOf(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->parentWidget() == this) {
            auto it = std::find(m_routes.begin(), m_routes.end(), w);
            return it == m_routes.end() ? nullptr : *it;
        }
    }
    return nullptr;
}

bool Navigator::contains(const QWidget *widget) const
{
    return routeOf(widget) != nullptr;
}

QWidget *Navigator::topWidget() const
{
    return m_routes.back()->content();
}

bool Navigator::topIsDialog() const
{
    return m_routes.back()->isDialog();
}

RouteCompletion::Awaiter Navigator::addRoute(NavigatorRoute *route)
{
    m_routes.push_back(route);
    route->setGeometry(rect());
    route->show();
    route->raise();
    updateVisibility();
    if (QWidget *focused = QApplication::focusWidget(); !focused || !route->isAncestorOf(focused))
        focusTop();
    emit routesChanged();
    return RouteCompletion::Awaiter{route->completion};
}

void Navigator::focusTop()
{
    QWidget *content = m_routes.back()->content();
    if (!content || !window()->isVisible())
        return;
    // A blocking layer shown over the screen keeps the keyboard.
    for (BlockingOverlay *layer : content->findChildren<BlockingOverlay *>()) {
        if (layer->isVisible()) {
            layer->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    content->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<QVariant> Navigator::push(QWidget *page)
{
    auto *route = new PageRoute(page, this);
    co_return co_await addRoute(route);
}

RouteCompletion::Awaiter Navigator::openDialog(QWidget *dialog, const DialogOptions &options)
{
    // The screen below gives up keyboard focus before the dialog appears.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    auto *route = new DialogRoute(dialog, options, this);
    RouteCompletion::Awaiter awaiter = addRoute(route);
    route->placeDialog();
    return awaiter;
}

bool Navigator::pop(const QVariant &result)
{
    if (!canPop())
        return false;
    NavigatorRoute *route = m_routes.back();
    m_routes.pop_back();
    route->hide();
    route->deleteLater();
    updateVisibility();
    focusTop();
    emit routesChanged();
    route->completion->complete(result);
    return true;
}

void Navigator::updateVisibility()
{
    // Routes below the top-most page are covered entirely: hide them so they
    // neither paint nor take focus. Their state stays as it is.
    bool covered = false;
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
        (*it)->setVisible(!covered);
        if (!(*it)->isDialog())
            covered = true;
    }
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (NavigatorRoute *route : m_routes)
        route->setGeometry(rect());
}

namespace {

// The controls of `w`'s subtree that Tab stops at, in the order they stand
// on screen: a control before its children; siblings row by row from the top
// (siblings whose heights overlap share a row), in a row from the left.
// `at` is set to the number of stops before `focus` when it lies there.
void collectInScreenOrder(QWidget *w, const QWidget *route, const QWidget *focus, QList<QWidget *> &out, qsizetype &at)
{
    if (w == focus)
        at = out.size();
    // A plain scroll area is no control: Tab goes to the controls inside it.
    if (w != route && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
        !qobject_cast<QScrollArea *>(w))
        out << w;
    QList<QWidget *> kids;
    for (QObject *o : w->children()) {
        auto *k = qobject_cast<QWidget *>(o);
        if (k && !k->isWindow() && !k->isHidden())
            kids << k;
    }
    std::stable_sort(kids.begin(), kids.end(),
                     [](const QWidget *a, const QWidget *b) { return a->geometry().top() < b->geometry().top(); });
    QHash<const QWidget *, int> row;
    int band = -1;
    int bandBottom = std::numeric_limits<int>::min();
    for (const QWidget *k : std::as_const(kids)) {
        const QRect g = k->geometry();
        if (band < 0 || g.top() > bandBottom) {
            ++band;
            bandBottom = g.bottom();
        } else {
            bandBottom = std::max(bandBottom, g.bottom());
        }
        row.insert(k, band);
    }
    std::stable_sort(kids.begin(), kids.end(), [&row](const QWidget *a, const QWidget *b) {
        const int ra = row.value(a), rb = row.value(b);
        return ra != rb ? ra < rb : a->geometry().left() < b->geometry().left();
    });
    for (QWidget *k : std::as_const(kids))
        collectInScreenOrder(k, route, focus, out, at);
}

} // namespace

void Navigator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window has just appeared: the keyboard starts on its top-most
    // route, so the first Tab goes to the route's first control.
    if (QWidget *focused = QApplication::focusWidget(); !focused || !isAncestorOf(focused))
        focusTop();
}

bool moveFocusWithin(QWidget *root, bool next)
{
    QWidget *current = QApplication::focusWidget();
    QList<QWidget *> order;
    qsizetype at = -1;
    collectInScreenOrder(root, root, current, order, at);
    if (order.isEmpty())
        return false;
    const qsizetype n = order.size();
    qsizetype i;
    if (at < 0) // nothing under `root` has the focus: its first or last control
        i = next ? 0 : n - 1;
    else if (at < n && order.at(at) == current)
        i = (at + (next ? 1 : n - 1)) % n;
    else // a group, a field entered by a click, or `root` itself: the control after it, or before it
        i = next ? at % n : (at + n - 1) % n;
    QWidget *target = order.at(i);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // A control in a scrolled column comes into view.
    for (QWidget *w = target->parentWidget(); w && w != root; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w))
            area->ensureWidgetVisible(target, 0, 0);
    }
    return true;
}

bool Navigator::focusNextPrevChild(bool next)
{
    // Tab walks the controls of the top-most route only.
    return moveFocusWithin(m_routes.back(), next);
}

} // namespace tovra
