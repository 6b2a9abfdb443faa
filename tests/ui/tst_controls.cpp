// The push buttons as a user meets them: hover focus, pressed look, click,
// drag-off, keyboard activation, the loading state, the image fallbacks, the
// tab buttons' drawing rule.

#include "ui_support.h"

#include "state/app_state.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/my_button.h"
#include "ui/controls/my_label.h"
#include "ui/pages/main_page.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/my_tab_bar_button.h"

#include <QAccessible>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace tovra;
using namespace tovra::test;

namespace {

// A page of the real window's size holding the controls under test.
struct Page {
    // Builds the window and waits until it is active. The button and the label count into the same
    // runs, so a test that uses both reads the sum. The callbacks capture this, so a Page must
    // stay where it was built and not be copied or moved.
    Page()
    {
        widget.resize(393, 752);
        auto *layout = new QVBoxLayout(&widget);
        button = new MyButton(QStringLiteral("Connect"), QColor(0xC3, 0xC3, 0xC3), [this] { ++runs; });
        button->setObjectName(QStringLiteral("button"));
        other = new MyButton(QStringLiteral("Other"), QColor(0xC3, 0xC3, 0xC3), nullptr);
        label = new MyLabel(QStringLiteral("assets/TG.webp"), QStringLiteral("Bot"), [this] { ++runs; });
        layout->addWidget(button);
        layout->addWidget(other);
        layout->addWidget(label);
        layout->addStretch();
        // The page itself takes the focus first. Otherwise a button could hold it from the start,
        // and the tests that expect none before the hover would fail.
        widget.setFocusPolicy(Qt::ClickFocus);
        widget.setFocus();
        widget.show();
        QApplication::setActiveWindow(&widget);
        // hasFocus() is true just in the active window, so without this wait the focus checks
        // would depend on how fast the window is activated.
        QTest::qWaitForWindowActive(&widget);
    }
    // Owns the controls through Qt's parent-child tree; the pointers below are not to be deleted
    // separately and end with it.
    QWidget widget;
    MyButton *button;
    MyButton *other;
    MyLabel *label;
    int runs = 0;
};

// Renders the widget afresh and reads one pixel. The point is given in widget coordinates, which
// match the image as long as the device pixel ratio is 1.
QColor pixel(QWidget *w, QPoint p) { return w->grab().toImage().pixelColor(p); }

} // namespace

class TstControls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { enterUiInstallationDir(); }

    // The same pixel is read before and after the hover: the silver fill turns black as soon as
    // the first dash is drawn there. Leaving the button has to give the focus back.
    void hoverFocusesAndShowsDottedRectangle()
    {
        Page page;
        QVERIFY(!page.button->hasFocus());
        // Inset 12: the first dash at (6, 6).
        QCOMPARE(pixel(page.button, QPoint(6, 6)), QColor(0xC3, 0xC3, 0xC3));
        hover(page.button);
        QVERIFY(page.button->hasFocus());
        QCOMPARE(pixel(page.button, QPoint(6, 6)), QColor(Qt::black));
        unhover(page.button);
        QVERIFY(!page.button->hasFocus());
        QCOMPARE(page.button->cursor().shape(), Qt::PointingHandCursor);
    }

    // The action belongs to the release: runs is still 0 while the button is held down and becomes
    // 1 afterwards. The top line serves as the probe for the bevel, black when sunken and white
    // when raised.
    void pressSinksReleaseRuns()
    {
        Page page;
        const QPoint c = page.button->rect().center();
        QTest::mousePress(page.button, Qt::LeftButton, Qt::NoModifier, c);
        QVERIFY(page.button->isPressed());
        // Sunken: the top line is black.
        QCOMPARE(pixel(page.button, QPoint(10, 0)), QColor(Qt::black));
        QCOMPARE(page.runs, 0);
        QTest::mouseRelease(page.button, Qt::LeftButton, Qt::NoModifier, c);
        QVERIFY(!page.button->isPressed());
        QCOMPARE(pixel(page.button, QPoint(10, 0)), QColor(Qt::white));
        QCOMPARE(page.runs, 1);
    }

    void dragThatEndsRunsNothing_data()
    {
        QTest::addColumn<QPoint>("releaseAt");
        // The press is at (100, 20). This release is 50 pixels to the right and still on the
        // button, which is at least 313 wide, so the distance alone must cancel the click.
        QTest::newRow("moved beyond the slop inside") << QPoint(150, 20);
        // The button is 40 high, so y = 200 is well below it.
        QTest::newRow("released outside") << QPoint(10, 200);
    }
    void dragThatEndsRunsNothing()
    {
        QFETCH(QPoint, releaseAt);
        Page page;
        QTest::mousePress(page.button, Qt::LeftButton, Qt::NoModifier, QPoint(100, 20));
        QTest::mouseMove(page.button, releaseAt);
        QTest::mouseRelease(page.button, Qt::LeftButton, Qt::NoModifier, releaseAt);
        QVERIFY(!page.button->isPressed());
        QCOMPARE(page.runs, 0);
    }

    void keyboardActivationRunsAndGivesUpFocus_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("enter") << int(Qt::Key_Return);
    }
    // Both keys run the action once, and the button then drops the focus it had been given. The
    // label and the tab buttons, tested further down, keep theirs.
    void keyboardActivationRunsAndGivesUpFocus()
    {
        QFETCH(int, key);
        Page page;
        page.button->setFocus(Qt::TabFocusReason);
        QVERIFY(page.button->hasFocus());
        QTest::keyClick(page.button, Qt::Key(key));
        QCOMPARE(page.runs, 1);
        QVERIFY(!page.button->hasFocus());
    }

    // Mouse and keyboard are tried in turn while loading is on. The top line staying white shows
    // that the press did not even change the look, and runs staying at 0 covers both ways of
    // activation.
    void loadingButtonIgnoresEverything()
    {
        Page page;
        page.button->setLoading(true);
        const QImage idle = page.button->grab().toImage();
        QTest::mousePress(page.button, Qt::LeftButton, Qt::NoModifier, page.button->rect().center());
        QVERIFY(!page.button->isPressed());
        QCOMPARE(pixel(page.button, QPoint(10, 0)), QColor(Qt::white));
        QTest::mouseRelease(page.button, Qt::LeftButton, Qt::NoModifier, page.button->rect().center());
        page.button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(page.button, Qt::Key_Space);
        QCOMPARE(page.runs, 0);
        // findChild() without a name returns the first child widget found, so this relies on the
        // spinner being that child. The widget is hidden, not removed, when loading ends.
        QVERIFY(page.button->findChild<QWidget *>()->isVisible()); // the spinner
        page.button->setLoading(false);
        QVERIFY(!page.button->findChild<QWidget *>()->isVisible());
        Q_UNUSED(idle);
    }

    // What a screen reader learns: the label as the name, the state, and a
    // press that does what a click does, also nothing while loading.
    void screenReaderPressesAndHearsTheButton()
    {
        Page page;
        QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(page.button);
        QVERIFY(spoken);
        QCOMPARE(spoken->role(), QAccessible::Button);
        QCOMPARE(spoken->text(QAccessible::Name), QStringLiteral("Connect"));
        QVERIFY(spoken->state().focusable);
        QVERIFY(spoken->actionInterface());
        spoken->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(page.runs, 1);
        page.button->setLoading(true);
        QVERIFY(spoken->state().busy);
        spoken->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(page.runs, 1);
        page.button->setLoading(false);
        page.button->setLabel(QStringLiteral("Disconnect"));
        QCOMPARE(spoken->text(QAccessible::Name), QStringLiteral("Disconnect"));
        // The launcher reads its caption on one line.
        page.label->setCaption(QStringLiteral("Telegram channel\nwith news"));
        QCOMPARE(QAccessible::queryAccessibleInterface(page.label)->text(QAccessible::Name),
                 QStringLiteral("Telegram channel with news"));
    }

    // The width is 0.85 of the window, kept between 313 and 390: 393 gives 334.05 and so 334, 800
    // gives 680 and is cut to 390, 300 gives 255 and is raised to 313.
    void buttonWidthFollowsWindow_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("expected");
        QTest::newRow("393: 0.85 x 393") << 393 << 334;
        QTest::newRow("wide window: 390 at most") << 800 << 390;
        QTest::newRow("narrow: 313 at least") << 300 << 313;
    }
    void buttonWidthFollowsWindow()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, expected);
        QCOMPARE(MyButton::widthForWindow(windowWidth), expected);
        Page page;
        // The real page is not made narrower than 330, so the 300 case is laid out at 330. There
        // 0.85 gives 280.5, and the lower limit of 313 still applies.
        page.widget.resize(std::max(windowWidth, 330), 752);
        QTRY_COMPARE(page.button->sizeHint().width(), MyButton::widthForWindow(std::max(windowWidth, 330)));
        QCOMPARE(page.button->height(), 40);
    }

    // Counterpart to the push button: the keyboard leaves the focus in place and a press does not
    // sink the label. The two activations, Space and then the mouse, bring runs to 1 and 2.
    void labelKeepsFocusAndHasNoPressedLook()
    {
        Page page;
        hover(page.label);
        QVERIFY(page.label->hasFocus());
        QTest::keyClick(page.label, Qt::Key_Space);
        QCOMPARE(page.runs, 1);
        QVERIFY(page.label->hasFocus());
        QTest::mousePress(page.label, Qt::LeftButton, Qt::NoModifier, page.label->rect().center());
        QVERIFY(!page.label->isPressed());
        QTest::mouseRelease(page.label, Qt::LeftButton, Qt::NoModifier, page.label->rect().center());
        QCOMPARE(page.runs, 2);
    }

    // A missing picture in the flags folder is replaced by the notfound flag, while another
    // missing picture or an empty path gives the spinner. In the spinner cases the expected
    // shownImage() is empty, and the test derives the spinner's visibility from that.
    void buttonCFallbacks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("existing image") << QStringLiteral("assets/close.webp") << QStringLiteral("assets/close.webp");
        QTest::newRow("missing flag") << QStringLiteral("assets/flags_circle/Atlantis.webp")
                                      << QStringLiteral("assets/flags_circle/notfound.webp");
        QTest::newRow("no image: spinner") << QString() << QString();
        QTest::newRow("missing icon: spinner") << QStringLiteral("assets/nothing.webp") << QString();
    }
    void buttonCFallbacks()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        MyButtonC button(path, nullptr, true);
        button.show();
        QCOMPARE(button.shownImage(), shown);
        QCOMPARE(button.showsSpinner(), shown.isEmpty());
        // isVisibleTo() asks whether the child would show along with the button, so the answer
        // doesn't depend on whether the button's own window is on screen.
        QCOMPARE(button.findChild<QWidget *>()->isVisibleTo(&button), shown.isEmpty());
    }

    // The first letter is raised and the rest lowered, so "uPDATE" becomes "Update". The Cyrillic
    // row makes sure this is not limited to ASCII, and the empty row that no first letter is
    // needed.
    void capitalize_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("one letter") << QStringLiteral("a") << QStringLiteral("A");
        QTest::newRow("mixed") << QStringLiteral("uPDATE") << QStringLiteral("Update");
        QTest::newRow("cyrillic") << QStringLiteral("оБНОВИТЬ") << QStringLiteral("Обновить");
    }
    void capitalize()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        // The qualifier is needed: inside the class the plain name finds this test slot, which
        // hides the function under test.
        QCOMPARE(tovra::capitalize(in), out);
    }

    void tabButtonsDrawingRule()
    {
        UiWindow ui;
        auto *vpn = ui.find<MyTabBarButton>(QStringLiteral("tabButtonVpn"));
        auto *about = ui.find<MyTabBarButton>(QStringLiteral("tabButtonAbout"));
        QVERIFY(vpn && about);
        QVERIFY(vpn->isSelected());
        // Selected: sunken (black top line), checkerboard, no dotted rectangle even when focused.
        hover(vpn);
        QVERIFY(vpn->hasFocus());
        QImage img = vpn->grab().toImage();
        QCOMPARE(img.pixelColor(10, 0), QColor(Qt::black));
        QCOMPARE(img.pixelColor(6, 6), QColor(Qt::white)); // a white square, no dash
        QCOMPARE(img.pixelColor(8, 6), QColor(0xC3, 0xC3, 0xC3));
        // Not selected: raised; the dotted rectangle when focused.
        hover(about);
        img = about->grab().toImage();
        QCOMPARE(img.pixelColor(10, 0), QColor(Qt::white));
        QCOMPARE(img.pixelColor(6, 6), QColor(Qt::black));
        click(about);
        QCOMPARE(ui.states.appState().tabController()->index(), 1);
        QVERIFY(about->isSelected());
        QTRY_COMPARE(ui.window->rootScreen()->mainPage()->tabView()->currentIndex(), 1);
        // A screen reader hears tabs, the chosen one selected.
        QAccessibleInterface *vpnSpoken = QAccessible::queryAccessibleInterface(vpn);
        QCOMPARE(vpnSpoken->role(), QAccessible::PageTab);
        QCOMPARE(vpnSpoken->text(QAccessible::Name), ui.states.appState().text(QStringLiteral("tabVPN")));
        QVERIFY(!vpnSpoken->state().checked);
        QVERIFY(QAccessible::queryAccessibleInterface(about)->state().checked);
        // Keyboard activation keeps the focus on tab buttons.
        vpn->setFocus(Qt::TabFocusReason);
        QTest::keyClick(vpn, Qt::Key_Space);
        QCOMPARE(ui.states.appState().tabController()->index(), 0);
        QVERIFY(vpn->hasFocus());
    }
};

TOVRA_TEST_GUI_MAIN(TstControls)
#include "tst_controls.moc"
