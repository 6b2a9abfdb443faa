/*
 * Exercises how a Navigator stacks pages and dialogs over a root widget and returns each closing
 * value through the task given out at opening. The tests build a Fixture, open routes with push or
 * showDialog, close them by pop, maybePop, simulated taps or destruction of the navigator, and
 * then wait on the task. A dialog's task yields an optional and a page's a QVariant, so "no value"
 * is an empty optional or an invalid variant. Tests that need real exposure or focus wait for the
 * window first, since those arrive through the event loop.
 */
#include "test_support.h"

#include "ui/navigator.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

using namespace tovra;

namespace {

// A small dialog: a text and two focusable buttons.
class TestDialog : public QWidget {
public:
    TestDialog()
    {
        auto *l = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("A question with some text"), this);
        yes = new QPushButton(QStringLiteral("yes"), this);
        no = new QPushButton(QStringLiteral("no"), this);
        l->addWidget(label);
        l->addWidget(yes);
        l->addWidget(no);
        // A plain child widget paints no background of its own, so without this the veil would
        // show through the dialog.
        setAutoFillBackground(true);
    }
    // The fixed hint makes placement predictable: the expected height of 120 in the placement test
    // comes from here.
    QSize sizeHint() const override { return {200, 120}; }
    QLabel *label;
    QPushButton *yes;
    QPushButton *no;
};

// Nothing here deletes root: it is handed to the navigator as the bottom route. rootEdit is a
// child of root and lives no longer than it does.
struct Fixture {
    Fixture()
    {
        root = new QWidget;
        rootEdit = new QLineEdit(root);
        rootEdit->setGeometry(10, 10, 100, 30);
        root->setAutoFillBackground(true);
        QPalette p = root->palette();
        // White makes the black veil measurable: the grey that remains shows its opacity directly.
        p.setColor(QPalette::Window, Qt::white);
        root->setPalette(p);
        nav = std::make_unique<Navigator>(root);
        // Tap positions such as (380, 740) and the expected dialog width of 353 depend on this
        // size.
        nav->resize(393, 752);
        nav->show();
    }
    QWidget *root;
    QLineEdit *rootEdit;
    std::unique_ptr<Navigator> nav;
};

// The widget that a tap at `pos` (navigator coordinates) reaches.
void tapAt(Navigator &nav, QPoint pos)
{
    // childAt finds the deepest visible child, so the click goes to whatever lies on top there, be
    // it veil, dialog or page. mapFrom then turns the position into that widget's own coordinates.
    QWidget *target = nav.childAt(pos);
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&nav, pos));
}

} // namespace

class TstNavigator : public QObject {
    Q_OBJECT
private slots:
    void dialogResult_data();
    void dialogResult();
    void veilThatDoesNotDismiss();
    void tapOnDialogIsNotOnVeil();
    void maybePopAtRootDoesNothing();
    void pagesStackAndHideWhatTheyCover();
    void focusLeavesScreenAndStaysInDialog();
    void screenGuardAfterPop();
    void dialogPlacementAndVeilOpacity_data();
    void dialogPlacementAndVeilOpacity();
    void navigatorGoneCompletesWithNoValue();
};

void TstNavigator::dialogResult_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected"); // -1 none, 0 false, 1 true

    QTest::newRow("closed with true") << "true" << 1;
    QTest::newRow("closed with false") << "false" << 0;
    QTest::newRow("tap on the veil") << "veil" << -1;
    QTest::newRow("pop without value") << "pop" << -1;
    // Pops the string "true", which a QVariant could convert to bool. The row still expects no
    // value: the type must match the one the dialog was opened with, not merely be convertible.
    QTest::newRow("pop with another type") << "text" << -1;
}

void TstNavigator::dialogResult()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.nav.get()));
    auto *dialog = new TestDialog;
    // Turns null when the dialog is deleted, which the last check waits for.
    QPointer<TestDialog> alive(dialog);
    auto task = f.nav->showDialog<bool>(dialog, 0.75, true);
    // Checked before anything waits on the task: the route has to be on the stack as soon as
    // showDialog returns.
    QCOMPARE(f.nav->depth(), 2);
    QVERIFY(f.nav->topIsDialog());
    QVERIFY(f.nav->canPop());

    if (how == "true")
        QObject::connect(dialog->yes, &QPushButton::clicked, f.nav.get(), [&] { f.nav->maybePop(true); });
    if (how == "false")
        QObject::connect(dialog->no, &QPushButton::clicked, f.nav.get(), [&] { f.nav->maybePop(false); });

    if (how == "true")
        QTest::mouseClick(dialog->yes, Qt::LeftButton);
    else if (how == "false")
        QTest::mouseClick(dialog->no, Qt::LeftButton);
    else if (how == "veil")
        tapAt(*f.nav, QPoint(5, 700));
    else if (how == "pop")
        QVERIFY(f.nav->pop());
    else
        QVERIFY(f.nav->pop(QStringLiteral("true")));

    // The route must leave the stack within the closing call itself; only the deletion of the
    // dialog may come later.
    QCOMPARE(f.nav->depth(), 1);
    // Keeps "closed with false" apart from "no value": expected 0 must give an optional holding
    // false, while -1 must give an empty one.
    const std::optional<bool> result = QCoro::waitFor(task);
    if (expected < 0)
        QVERIFY(!result.has_value());
    else
        QCOMPARE(result, std::optional<bool>(expected == 1));
    // The dialog is the navigator's: deleted after its route went.
    QTRY_VERIFY(alive.isNull());
}

void TstNavigator::veilThatDoesNotDismiss()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.nav.get()));
    auto *dialog = new TestDialog;
    auto task = f.nav->showDialog<bool>(dialog, 0.8, false);
    // Two opposite corners, both clear of the centred dialog.
    tapAt(*f.nav, QPoint(5, 5));
    tapAt(*f.nav, QPoint(380, 740));
    // Lets anything queued by the taps run, so that a late close would be noticed by the checks
    // below.
    QCoreApplication::processEvents();
    QCOMPARE(f.nav->depth(), 2);
    QVERIFY(!task.isReady());
    // Nothing under the veil took the taps.
    QVERIFY(!f.rootEdit->hasFocus());
    // The false passed to showDialog concerns taps on the veil only; code can still close the
    // route with a value.
    f.nav->pop(true);
    QCOMPARE(QCoro::waitFor(task), std::optional<bool>(true));
}

void TstNavigator::tapOnDialogIsNotOnVeil()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.nav.get()));
    auto *dialog = new TestDialog;
    auto task = f.nav->showDialog<bool>(dialog, 0.75, true);
    // The label does not take the press; it reaches the veil, which must not
    // count it as a tap outside the dialog.
    QTest::mouseClick(dialog->label, Qt::LeftButton);
    // A press on the veil released over the dialog is no tap either.
    QWidget *veil = f.nav->childAt(QPoint(5, 5));
    // Both events are sent to the veil because in Qt the widget that took the press also receives
    // the release. dialog->geometry() is relative to the dialog's parent and is used here as a
    // position on the veil.
    QTest::mousePress(veil, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(veil, Qt::LeftButton, {}, dialog->geometry().center());
    // Nor a press on the dialog released over the veil.
    QTest::mousePress(veil, Qt::LeftButton, {}, dialog->geometry().center());
    QTest::mouseRelease(veil, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    QCOMPARE(f.nav->depth(), 2);
    QVERIFY(!task.isReady());
    // A complete tap outside still closes the dialog, which shows that the earlier ones were
    // refused for their position and not because the veil was inert.
    tapAt(*f.nav, QPoint(5, 5));
    QCOMPARE(f.nav->depth(), 1);
    QVERIFY(!QCoro::waitFor(task).has_value());
}

void TstNavigator::maybePopAtRootDoesNothing()
{
    Fixture f;
    QVERIFY(!f.nav->canPop());
    QVERIFY(!f.nav->maybePop(true));
    QVERIFY(!f.nav->pop());
    QCOMPARE(f.nav->depth(), 1);
    QCOMPARE(f.nav->topWidget(), f.root);
    QVERIFY(f.root->isVisible());

    // Two routes closed by one "OK" that closes the top-most route twice:
    // the second close removes the page, a third finds only the root.
    auto *page = new QWidget;
    auto pageTask = f.nav->push(page);
    auto dialogTask = f.nav->showDialog<bool>(new TestDialog, 0.8, false);
    // The depth goes from 3 to 2 to 1. maybePop closes this dialog although it was opened with
    // false for taps on the veil.
    QVERIFY(f.nav->maybePop());
    QVERIFY(f.nav->maybePop());
    QVERIFY(!f.nav->maybePop());
    QCOMPARE(f.nav->depth(), 1);
    QVERIFY(!QCoro::waitFor(dialogTask).has_value());
    QVERIFY(!QCoro::waitFor(pageTask).isValid());
}

void TstNavigator::pagesStackAndHideWhatTheyCover()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.nav.get()));
    // Created after the fixture, so the count of 4 at the end covers just the push, the showDialog
    // and the two pops.
    QSignalSpy changes(f.nav.get(), &Navigator::routesChanged);
    auto *page = new QWidget;
    auto pageTask = f.nav->push(page);
    QCOMPARE(f.nav->topWidget(), page);
    QVERIFY(!f.nav->topIsDialog());
    QVERIFY(page->isVisible());
    QCOMPARE(page->size(), f.nav->size());
    QVERIFY(!f.root->isVisible()); // covered entirely

    // A dialog over the page leaves the page visible, dimmed.
    auto dialogTask = f.nav->showDialog<int>(new TestDialog, 0.5, true);
    QVERIFY(page->isVisible());
    QVERIFY(!f.root->isVisible());
    f.nav->pop(7);
    QCOMPARE(QCoro::waitFor(dialogTask), std::optional<int>(7));

    f.nav->pop(QStringLiteral("saved"));
    QCOMPARE(QCoro::waitFor(pageTask), QVariant(QStringLiteral("saved")));
    QVERIFY(f.root->isVisible());
    QCOMPARE(changes.count(), 4);
}

void TstNavigator::focusLeavesScreenAndStaysInDialog()
{
    Fixture f;
    // Qt gives keyboard focus only within an active window, so the focus checks need activation
    // and not just exposure.
    f.nav->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.nav.get()));
    f.rootEdit->setFocus();
    QTRY_VERIFY(f.rootEdit->hasFocus());

    auto *dialog = new TestDialog;
    auto task = f.nav->showDialog<bool>(dialog, 0.75, true);
    // No waiting here: the covered edit must have lost focus by the time showDialog returns.
    QVERIFY(!f.rootEdit->hasFocus());

    // Tab walks the dialog's controls only, both ways, wrapping around.
    dialog->yes->setFocus();
    QTRY_VERIFY(dialog->yes->hasFocus());
    // Six steps each way is more than two buttons need, so the walk wraps several times. Each key
    // goes to the widget focused at that moment, and a focus that escaped to rootEdit would end up
    // in this set.
    QSet<QWidget *> seen;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.insert(QApplication::focusWidget());
    }
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        seen.insert(QApplication::focusWidget());
    }
    QCOMPARE(seen, (QSet<QWidget *>{dialog->yes, dialog->no}));
    f.nav->pop();
    QVERIFY(!QCoro::waitFor(task).has_value());
}

void TstNavigator::screenGuardAfterPop()
{
    Fixture f;
    auto *page = new QWidget;
    // The guard is made from a descendant of the page, so it has to find the page's route and
    // navigator through the parents.
    auto *child = new QLabel(page);
    auto pageTask = f.nav->push(page);
    ScreenGuard pageGuard(child);
    ScreenGuard rootGuard(f.rootEdit);
    QCOMPARE(Navigator::of(child), f.nav.get());
    QVERIFY(pageGuard);
    QVERIFY(rootGuard); // covered, still on the navigator

    f.nav->pop();
    // Gone from the navigator at once, before the widget itself is deleted.
    QVERIFY(pageGuard.screen() != nullptr);
    QVERIFY(!pageGuard);
    // Waiting runs the event loop, which lets the deferred deletion happen. After that the guard
    // must still answer without touching the deleted widget.
    QTRY_VERIFY(pageGuard.screen() == nullptr);
    QVERIFY(!pageGuard.isShown());
    QVERIFY(rootGuard);

    // A widget under no navigator and a null pointer both give a guard that tests false.
    QWidget outside;
    QVERIFY(!ScreenGuard(&outside));
    QVERIFY(!ScreenGuard(nullptr));
    QCoro::waitFor(pageTask);
}

void TstNavigator::dialogPlacementAndVeilOpacity_data()
{
    QTest::addColumn<double>("opacity");
    // The value is 255 * (1 - opacity): 0.80 gives 51, 0.75 gives 63.75 and so 64. The check
    // allows a difference of 2 for rounding.
    QTest::addColumn<int>("grey"); // white under black at that opacity

    QTest::newRow("80 %") << 0.80 << 51;
    QTest::newRow("75 %") << 0.75 << 64;
    QTest::newRow("65 %") << 0.65 << 89;
    QTest::newRow("50 %") << 0.50 << 127;
}

void TstNavigator::dialogPlacementAndVeilOpacity()
{
    QFETCH(double, opacity);
    QFETCH(int, grey);
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.nav.get()));

    // A dialog that takes the width up to 400 and its own height, with 20
    // pixels left free on the sides.
    auto *wide = new TestDialog;
    wide->setMaximumWidth(400);
    wide->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto task = f.nav->showDialog<bool>(wide, opacity, true);
    QCOMPARE(wide->geometry(), QRect(20, (752 - 120) / 2, 353, 120));
    // The open dialog must be placed anew on resize: 900 - 40 = 860 is capped at 400, so x is (900
    // - 400) / 2 = 250 and y is (600 - 120) / 2 = 240.
    f.nav->resize(900, 600);
    QCOMPARE(wide->geometry(), QRect(250, 240, 400, 120));

    const QImage image = f.nav->grab().toImage();
    // This pixel lies outside the dialog and also misses rootEdit, which starts at (10, 10), so it
    // shows the veil over plain white.
    const QColor veil = image.pixelColor(5, 5);
    QVERIFY2(qAbs(veil.red() - grey) <= 2 && veil.red() == veil.green() && veil.green() == veil.blue(), qPrintable(veil.name()));
    f.nav->pop();
    QCoro::waitFor(task);
}

void TstNavigator::navigatorGoneCompletesWithNoValue()
{
    Fixture f;
    auto task = f.nav->showDialog<bool>(new TestDialog, 0.75, true);
    // Destroys the navigator with the dialog still open. The task has to complete all the same, or
    // waitFor would never return.
    f.nav.reset();
    QVERIFY(!QCoro::waitFor(task).has_value());
}

TOVRA_TEST_GUI_MAIN(TstNavigator)
#include "tst_navigator.moc"
