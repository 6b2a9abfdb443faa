// The shared dialogs over the real window: what each button and a tap on the
// veil close, and the results they complete with.

#include "ui_support.h"

#include "state/app_state.h"
#include "engine/connection_provider.h"
#include "ui/controls/dialog_content.h"
#include "ui/controls/my_button.h"
#include "ui/dialogs/alien_key_dialog.h"
#include "ui/dialogs/error_dialog.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/dialogs/inform_dialog.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace tovra;
using namespace tovra::test;

namespace {

// Collects the buttons by their numbered names, starting with dialogButton0, so an index in the
// result equals the number in the name. The search stops at the first number not found; a gap in
// the numbering would hide the buttons after it.
QList<MyButton *> dialogButtons(QWidget *dialog)
{
    QList<MyButton *> out;
    for (int i = 0;; ++i) {
        auto *b = dialog->findChild<MyButton *>(QStringLiteral("dialogButton%1").arg(i));
        if (!b)
            return out;
        out << b;
    }
}

// A tap on the veil, away from the dialog (the top-left corner of the window).
void tapVeil(UiWindow &ui)
{
    // The click goes to the parent of the top dialog, the widget that fills the space around it.
    // (3, 3) is outside the dialog because dialogs leave 20 pixels free at the sides.
    QTest::mouseClick(ui.nav().topWidget()->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
}

// done is kept apart from value because an empty value is a valid outcome: it is what a tap
// outside completes with. Without the flag that could not be told from a dialog still open.
template <typename T> struct DialogResult {
    bool done = false;
    std::optional<T> value;
};

// Waits for a dialog's result and stores it in out, which must outlive the dialog. A QCoro task
// starts running when called and goes on after its handle is dropped, so callers may ignore the
// returned task. done is set last, so value is complete once done reads true.
template <typename T> QCoro::Task<> collect(QCoro::Task<std::optional<T>> task, DialogResult<T> *out)
{
    out->value = co_await std::move(task);
    out->done = true;
}

// A full page pushed above the main page.
QWidget *pushPage(UiWindow &ui)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pushedPage"));
    // With this page the stack is 2 deep, and a dialog on top makes it 3.
    ui.nav().push(page);
    return page;
}

} // namespace

class TstDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { enterUiInstallationDir(); }

    void errorDialogOkClosesWhatItShould_data()
    {
        QTest::addColumn<bool>("abovePage");
        QTest::newRow("over the main window: only the dialog") << false;
        QTest::newRow("over a pushed page: the dialog and the page") << true;
    }
    // Both cases end at depth 1, but by different ways: over the main window OK goes from 2 to 1,
    // over a pushed page from 3 to 1, taking the page along with the dialog.
    void errorDialogOkClosesWhatItShould()
    {
        QFETCH(bool, abovePage);
        UiWindow ui;
        QWidget *screen = abovePage ? pushPage(ui) : ui.window->rootScreen();
        showErrorDialog(screen, ui.states.appState(), QStringLiteral("Something failed"));
        QTRY_COMPARE(ui.nav().depth(), abovePage ? 3 : 2);
        QWidget *dialog = ui.top();
        QCOMPARE(dialog->objectName(), QStringLiteral("errorDialog"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(), QStringLiteral("Something failed"));
        // A tap outside does nothing.
        tapVeil(ui);
        // The dialog is expected to stay, and there is no event to wait for, so a short pause
        // gives a wrong closing the chance to show up before the depth is compared.
        QTest::qWait(50);
        QCOMPARE(ui.nav().depth(), abovePage ? 3 : 2);
        const QList<MyButton *> buttons = dialogButtons(dialog);
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->label(), QStringLiteral("OK"));
        click(buttons.first());
        QTRY_COMPARE(ui.nav().depth(), 1);
    }

    // No buttons are passed, so the dialog supplies a single "OK" itself. Like the error dialog,
    // that button closes the page beneath too, from depth 3 down to 1.
    void informDialogDefaultsToOneOk()
    {
        UiWindow ui;
        QWidget *page = pushPage(ui);
        InformDialog::show(page, QStringLiteral("Connect first"));
        QTRY_COMPARE(ui.nav().depth(), 3);
        QWidget *dialog = ui.top();
        QCOMPARE(dialog->objectName(), QStringLiteral("informDialog"));
        const QList<MyButton *> buttons = dialogButtons(dialog);
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->label(), QStringLiteral("OK"));
        click(buttons.first());
        QTRY_COMPARE(ui.nav().depth(), 1);
    }

    void informDialogButtonsCloseThenAct()
    {
        UiWindow ui;
        int ran = 0;
        // -1 is not a possible depth, so an action that did not run can't pass for one that did.
        int depthWhenRun = -1;
        InformDialog::show(ui.window->rootScreen(), QStringLiteral("Beta"),
                           {DialogButton{QStringLiteral("Update"),
                                         [&] {
                                             ++ran;
                                             // Records the depth at the moment the action runs.
                                             // The expected 1 means the dialog has left the stack
                                             // before its action starts, so an action may open
                                             // another dialog without this one being in the way.
                                             depthWhenRun = ui.nav().depth();
                                         }},
                            DialogButton{QStringLiteral("Close"), nullptr}});
        QTRY_COMPARE(ui.nav().depth(), 2);
        click(dialogButtons(ui.top()).first());
        // Compared directly after the click: the action runs within it, not on a later event.
        QCOMPARE(ran, 1);
        QCOMPARE(depthWhenRun, 1);
        QTRY_COMPARE(ui.nav().depth(), 1);
        // A tap on the veil closes an information dialog.
        InformDialog::show(ui.window->rootScreen(), QStringLiteral("Again"));
        QTRY_COMPARE(ui.nav().depth(), 2);
        tapVeil(ui);
        QTRY_COMPARE(ui.nav().depth(), 1);
    }

    void changeConnectedKeyResults_data()
    {
        QTest::addColumn<int>("choice");   // 0 disconnect, 1 notDisconnect, 2 tap outside
        QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 none
        QTest::newRow("disconnect") << 0 << 1;
        QTest::newRow("notDisconnect") << 1 << 0;
        QTest::newRow("tap outside") << 2 << -1;
    }
    void changeConnectedKeyResults()
    {
        QFETCH(int, choice);
        QFETCH(int, expected);
        UiWindow ui;
        auto key = std::make_shared<VpnKeyNew>();
        TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect, key);
        // Written to by the coroutine started in the next statement, so it has to stay alive until
        // done is set.
        DialogResult<bool> result;
        collect(ChangeConnectedKeyDialog::show(ui.window->rootScreen(), ui.states), &result);
        QTRY_COMPARE(ui.nav().depth(), 2);
        QWidget *dialog = ui.top();
        QCOMPARE(dialog->objectName(), QStringLiteral("changeConnectedKeyDialog"));
        const QList<MyButton *> buttons = dialogButtons(dialog);
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0]->label(), ui.states.appState().text(QStringLiteral("disconnect")));
        QCOMPARE(buttons[1]->label(), ui.states.appState().text(QStringLiteral("notDisconnect")));
        // 2 is not a button index, since the dialog has two buttons, 0 and 1. The tap has to be
        // split off before buttons[choice] is used.
        if (choice == 2)
            tapVeil(ui);
        else
            click(buttons[choice]);
        QTRY_VERIFY(result.done);
        // Tapping outside has to give an empty optional and not false: the caller can then tell
        // "no answer" from "keep the connection".
        QCOMPARE(result.value.has_value(), expected >= 0);
        if (expected >= 0)
            QCOMPARE(*result.value, expected == 1);
        // Only "disconnect" starts the disconnect.
        QCOMPARE(ui.states.connection().state() != ConnectionProviderState::connect, choice == 0);
        QCOMPARE(ui.nav().depth(), 1);
    }

    void deleteKeyDialog_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("deletes");
        QTest::newRow("yesDelete") << 0 << 1;
        QTest::newRow("noDelete") << 1 << 0;
    }
    // Both buttons close the dialog, but the callback handed to create() runs for the first one
    // alone. ran is compared right after the click, before the closing is waited for.
    void deleteKeyDialog()
    {
        QFETCH(int, button);
        QFETCH(int, deletes);
        UiWindow ui;
        int ran = 0;
        FormDialog::show<bool>(ui.window->rootScreen(), DeleteKeyDialog::create(ui.states.appState(), [&] { ++ran; }));
        QTRY_COMPARE(ui.nav().depth(), 2);
        const QList<MyButton *> buttons = dialogButtons(ui.top());
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0]->label(), ui.states.appState().text(QStringLiteral("yesDelete")));
        click(buttons[button]);
        QCOMPARE(ran, deletes);
        QTRY_COMPARE(ui.nav().depth(), 1);
    }

    void dialogFrameGeometry()
    {
        UiWindow ui;
        InformDialog::show(ui.window->rootScreen(), QStringLiteral("Frame"));
        QTRY_COMPARE(ui.nav().depth(), 2);
        QWidget *dialog = ui.top();
        QTRY_VERIFY(dialog->isVisible());
        // 20 pixels free left and right in the 393-pixel window.
        const QRect r(dialog->mapTo(ui.window.get(), QPoint(0, 0)), dialog->size());
        QCOMPARE(r.left(), 20);
        QCOMPARE(r.width(), 393 - 40);
        // The navy title bar 36 high inside the 3-pixel inset.
        QTRY_COMPARE(dialog->grab().toImage().pixelColor(r.width() - 8, 3 + 18), QColor(0x02, 0x00, 0x7F));
        const QImage img = dialog->grab().toImage();
        // The raised frame is light on the left and dark at the bottom. Both samples are taken
        // halfway along their edge, away from the corners where the two colours meet.
        QCOMPARE(img.pixelColor(0, r.height() / 2), QColor(Qt::white)); // raised bevel
        QCOMPARE(img.pixelColor(r.width() / 2, r.height() - 1), QColor(Qt::black));
        QCOMPARE(img.pixelColor(10, r.height() - 8), QColor(0xC3, 0xC3, 0xC3)); // silver body
    }

    // A dialog as tall as its content shows all of it without a scroll bar;
    // only one taller than the window scrolls.
    void dialogHeightFollowsContent_data()
    {
        // The number of repeated words that make up the message. -1 is no length but selects the
        // ready-made AlienKeyDialog; the loop that builds the text then doesn't run.
        QTest::addColumn<int>("words");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("short") << 5 << false;
        QTest::newRow("long, fits the window") << 60 << false;
        QTest::newRow("taller than the window") << 400 << true;
        QTest::newRow("foreign key warning") << -1 << false;
    }
    void dialogHeightFollowsContent()
    {
        QFETCH(int, words);
        QFETCH(bool, scrolls);
        UiWindow ui;
        QStringList text;
        for (int i = 0; i < words; ++i)
            text << QStringLiteral("безопасность");
        if (words < 0) {
            AlienKeyDialog::show(ui.window->rootScreen(), ui.states, false);
        } else {
            auto *content = new DialogContent(text.join(QLatin1Char(' ')), nullptr,
                                              {{QStringLiteral("First"), [] {}}, {QStringLiteral("Second"), [] {}}});
            FormDialog::Header h;
            h.title = QStringLiteral("Height");
            FormDialog::show<bool>(ui.window->rootScreen(), new FormDialog(h, content));
        }
        QTRY_COMPARE(ui.nav().depth(), 2);
        QWidget *dialog = ui.top();
        QTRY_VERIFY(dialog->isVisible());
        auto *scroll = dialog->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // Waited for, because the scroll bar's visibility settles with the layout, which may take
        // some turns of the event loop after the dialog appears.
        QTRY_COMPARE(scroll->verticalScrollBar()->isVisible(), scrolls);
        if (scrolls) {
            QCOMPARE(dialog->height(), 752);
            // A dialog that scrolls is limited to the window's height of 752, so neither its
            // natural height nor a fully visible last button can be expected and the remaining
            // checks are skipped.
            return;
        }
        // The actual height has to equal the one the content asks for at this width: a smaller one
        // would cut something off, a larger one would leave empty space.
        QCOMPARE(dialog->height(), dialog->heightForWidth(dialog->width()));
        // The last button lies whole inside the visible part of the dialog.
        QWidget *last = dialogButtons(dialog).last();
        // mapTo() needs the viewport to be an ancestor of the button, so this also relies on the
        // buttons sitting inside the scroll area together with the text.
        const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
        // On failure the message gives the button's bottom edge and the viewport's height, which
        // shows by how many pixels the button is cut off.
        QVERIFY2(scroll->viewport()->rect().contains(shown),
                 qPrintable(QStringLiteral("%1 %2").arg(shown.bottom()).arg(scroll->viewport()->height())));
    }
};

TOVRA_TEST_GUI_MAIN(TstDialogs)
#include "tst_dialogs.moc"
