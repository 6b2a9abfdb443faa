// What the screens share, in the real window: the thin scroll bar of the
// scrolling tabs, the colours of the full pages, Esc closing what a close
// button or a tap outside closes, and Tab walking the controls in the order
// they stand on screen.

#include "key_screens_support.h"

#include "state/app_state.h"
#include "i18n/locale_custom.h"
#include "ui/controls/my_label.h"
#include "ui/dialogs/change_location_dialog.h"
#include "ui/dialogs/error_dialog.h"
#include "ui/dialogs/inform_dialog.h"
#include "ui/pages/about_tab.h"
#include "ui/pages/key_page.h"
#include "ui/pages/routes.h"
#include "ui/style/palette.h"
#include "ui/widgets/thin_scroll_bar.h"

#include <QScrollArea>
#include <QScrollBar>

using namespace tovra;
using namespace tovra::test;

namespace {

void addKeys(KeyWindow &ui, int n)
{
    for (int i = 0; i < n; ++i)
        ui.store().addKey(keyOf(QStringLiteral("Key %1").arg(i), {vlessLink(QStringLiteral("Germany %1").arg(i), 1000 + i)}));
    QTRY_COMPARE(int(ui.cards().size()), n);
    // Shown and laid out at their full height.
    for (KeyCardNew *card : ui.cards())
        QTRY_COMPARE(card->height(), card->sizeHint().height());
}

QRect inWindow(const QWidget *w)
{
    return QRect(w->mapTo(w->window(), QPoint()), w->size());
}

QString focusName()
{
    QWidget *f = QApplication::focusWidget();
    return f ? f->objectName() : QStringLiteral("(none)");
}

} // namespace

class TstPageFrames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { enterUiInstallationDir(); }
    void init() { freshStore(); }

    // More cards than the tab can show: the cards keep their 15-pixel
    // margins, the toolkit's bar never shows, the thin thumb sits over the
    // right edge and follows the wheel and a drag.
    void vpnTabScrollsWithTheThinBar()
    {
        KeyWindow ui;
        addKeys(ui, 4);
        VpnTab *tab = ui.tab();
        QCOMPARE(tab->width(), 393);
        auto *bar = tab->findChild<ThinScrollBar *>(QStringLiteral("vpnTabScrollBar"));
        QVERIFY(bar);
        QTRY_VERIFY(bar->isVisible());
        QVERIFY(!tab->scrollArea()->verticalScrollBar()->isVisible());
        QCOMPARE(bar->source(), tab->scrollArea()->verticalScrollBar());
        QCOMPARE(bar->geometry(), QRect(393 - 3, 0, 3, tab->height()));
        for (KeyCardNew *card : ui.cards()) {
            const QRect r(card->mapTo(tab, QPoint()), card->size());
            QCOMPARE(r.left(), 15);
            QCOMPARE(r.right(), 377);
        }
        const QImage shot = ui.window->grab().toImage();
        const QRect thumb = bar->thumbRect().translated(inWindow(bar).topLeft());
        QCOMPARE(shot.pixelColor(thumb.center()), palette::grey7E);
        QCOMPARE(shot.pixelColor(thumb.center() - QPoint(3, 0)), palette::blue);

        // The wheel over the cards scrolls and moves the thumb.
        QScrollBar *source = bar->source();
        const int top = bar->thumbRect().top();
        QWidget *viewport = tab->scrollArea()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QVERIFY(source->value() > 0);
        QTRY_VERIFY(bar->thumbRect().top() > top);
        // Dragging the thumb to the bottom shows the last card.
        const QPoint grip = bar->thumbRect().center();
        QTest::mousePress(bar, Qt::LeftButton, {}, grip);
        QMouseEvent move(QEvent::MouseMove, QPointF(grip.x(), bar->height() + 50), bar->mapToGlobal(QPointF(grip.x(), bar->height() + 50)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grip.x(), bar->height() - 1));
        QCOMPARE(source->value(), source->maximum());
        QCOMPARE(bar->thumbRect().bottom(), bar->height() - 1);
    }

    // The About tab in Russian: the launchers spread over the whole width of
    // the tab, with the thin thumb when it scrolls.
    void aboutTabUsesTheWholeWidth()
    {
        UiWindow ui;
        ui.states.appState().changeLocale(LocaleCustom::russian());
        ui.states.appState().changeTab(1);
        auto *about = ui.find<AboutTab>(QStringLiteral("aboutTab"));
        QTRY_VERIFY(about->isVisible());
        auto *scroll = about->findChild<QScrollArea *>(QStringLiteral("aboutTabScroll"));
        auto *bar = about->findChild<ThinScrollBar *>(QStringLiteral("aboutTabScrollBar"));
        QVERIFY(scroll && bar);
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        QCOMPARE(scroll->viewport()->width(), about->width());
        QCOMPARE(bar->isVisible(), scroll->verticalScrollBar()->maximum() > 0);
        MyLabel *faq = about->launcher(QStringLiteral("faq"));
        QVERIFY(qAbs(faq->mapTo(about, faq->rect().center()).x() - about->width() / 2) <= 1);
        MyLabel *bot = about->launcher(QStringLiteral("telegramBot"));
        MyLabel *panel = about->launcher(QStringLiteral("controlPanel"));
        QCOMPARE(bot->mapTo(about, QPoint()).x(), 0);
        QCOMPARE(panel->mapTo(about, QPoint(panel->width(), 0)).x(), about->width());
    }

    // Every full page wears the same colours: its top bar and body in the
    // page blue.
    void fullPagesShareThePageColours_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("settings") << "settings";
        QTest::newRow("add key") << "key";
        QTest::newRow("QR transfer") << "qr";
    }
    void fullPagesShareThePageColours()
    {
        QFETCH(QString, page);
        UiWindow ui;
        QWidget *root = ui.top();
        if (page == QLatin1String("settings"))
            pushSettingsScreen(root, ui.states);
        else if (page == QLatin1String("key"))
            pushKeyPage(root, ui.states);
        else
            pushQrScreen(root, ui.states);
        QCOMPARE(ui.nav().depth(), 2);
        // Grabbed at once: the QR page asks the back-end only after its first frame.
        const QImage shot = ui.top()->grab().toImage();
        for (const QPoint p : {QPoint(5, 5), QPoint(200, 40), QPoint(5, 74), QPoint(5, 80), QPoint(5, 740)})
            QCOMPARE(shot.pixelColor(p), palette::blue);
    }

    // Esc closes the top-most route when its close button or a tap outside
    // would, wherever the focus is; an error dialog stays until "OK".
    void escapeCloses_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("closes");
        QTest::newRow("settings page") << "settings" << true;
        QTest::newRow("add-key page, in the key field") << "key" << true;
        QTest::newRow("information dialog") << "inform" << true;
        QTest::newRow("location picker") << "picker" << true;
        QTest::newRow("error dialog") << "error" << false;
    }
    void escapeCloses()
    {
        QFETCH(QString, route);
        QFETCH(bool, closes);
        KeyWindow ui;
        QWidget *root = ui.top();
        if (route == QLatin1String("settings")) {
            pushSettingsScreen(root, ui.states);
        } else if (route == QLatin1String("key")) {
            pushKeyPage(root, ui.states);
            auto *page = qobject_cast<KeyPageNew *>(ui.top());
            page->keyField()->setFocus();
            QTest::keyClicks(page->keyField(), QStringLiteral("abc"));
        } else if (route == QLatin1String("inform")) {
            InformDialog::show(root, QStringLiteral("note"));
        } else if (route == QLatin1String("picker")) {
            VpnKeyPtr key = keyOf(QStringLiteral("K"), {vlessLink(QStringLiteral("Germany 1"), 1001),
                                                        vlessLink(QStringLiteral("Finland 2"), 1002)});
            TestPeer::setConnection(ui.connection(), ConnectionProviderState::connect, key);
            ChangeLocationDialog::show(root, ui.states);
        } else {
            showErrorDialog(root, ui.states.appState(), QStringLiteral("failure"));
        }
        QTRY_COMPARE(ui.nav().depth(), 2);
        QWidget *opened = ui.top();
        QTest::qWait(20); // the route's first frame
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : ui.window.get();
        QTest::keyClick(target, Qt::Key_Escape);
        if (closes) {
            QCOMPARE(ui.nav().depth(), 1);
            QVERIFY(ui.store().vpnKeys().empty());
        } else {
            QTest::qWait(20);
            QCOMPARE(ui.nav().depth(), 2);
            QCOMPARE(ui.top(), opened);
        }
        // At the main page Esc changes nothing.
        while (ui.nav().depth() > 1)
            ui.nav().pop();
        QTest::keyClick(ui.window.get(), Qt::Key_Escape);
        QCOMPARE(ui.nav().depth(), 1);
    }

    // Tab from the top bar walks the cards in their order, each control of a
    // card in reading order, then the tab buttons, then back to the top bar;
    // a control below the fold scrolls into view; the scroll area itself is
    // never a stop.
    void tabFollowsTheScreen()
    {
        KeyWindow ui;
        addKeys(ui, 4);
        QWidget *add = ui.find(QStringLiteral("addKeyButton"));
        add->setFocus(Qt::TabFocusReason);
        QStringList expected;
        for (int i = 0; i < 4; ++i)
            expected << QStringLiteral("flagButton") << QStringLiteral("keySettingsButton") << QStringLiteral("connectButton")
                     << QStringLiteral("maskInfoButton");
        expected << QStringLiteral("tabButtonVpn") << QStringLiteral("tabButtonAbout") << QStringLiteral("settingsButton")
                 << QStringLiteral("addKeyButton");
        QStringList walked;
        QList<QWidget *> stops;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << focusName();
            stops << QApplication::focusWidget();
            QWidget *f = QApplication::focusWidget();
            QVERIFY(f);
            // What has the focus is on screen.
            QWidget *viewport = ui.tab()->scrollArea()->viewport();
            const QRect screen = viewport->isAncestorOf(f) ? inWindow(viewport) : ui.window->rect();
            QVERIFY2(f->isVisible() && screen.contains(inWindow(f)),
                     qPrintable(QStringLiteral("%1 at stop %2").arg(f->objectName()).arg(i)));
        }
        QCOMPARE(walked, expected);
        for (int c = 0; c < 4; ++c)
            QVERIFY(ui.card(c)->isAncestorOf(stops[c * 4 + 2]));
        // Shift+Tab walks back.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusName(), QStringLiteral("settingsButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusName(), QStringLiteral("tabButtonAbout"));
    }
};

TOVRA_TEST_GUI_MAIN(TstPageFrames)
#include "tst_page_frames.moc"
