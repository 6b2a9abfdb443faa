// The location picker over the real window: its layout, the rows driven by
// mouse and keyboard, the search order, the sort panel, the latency marks and
// the live refresh on the controller's notifications (state put in directly;
// the pinning through a real core is tst_location_pin).

#include "ui_support.h"

#include "state/app_state.h"
#include "engine/connection_provider.h"
#include "ui/controls/form_header.h"
#include "ui/controls/icon_buttons.h"
#include "ui/dialogs/change_location_dialog.h"
#include "ui/widgets/location_list.h"
#include "ui/widgets/thin_scroll_bar.h"
#include "ui/widgets/my_sort_button.h"
#include "ui/widgets/ping_loading_widget.h"

#include <QLineEdit>
#include <QPointer>

using namespace tovra;
using namespace tovra::test;

namespace {

// Builds one shared entry whose tag follows from its title ("Finland" gets "tag-Finland"). A ping
// left out stays empty, which the picker treats as unknown latency, not as a failed measurement.
// Tests keep the pointer through the key and change the entry in place later.
VlessStaticPtr entry(const QString &title, std::optional<int> ping = std::nullopt,
                     std::optional<VlessLocationNew> location = std::nullopt, const QStringList &tags = {})
{
    auto e = std::make_shared<VlessStaticNew>();
    e->tag = QStringLiteral("tag-") + title;
    e->title = title;
    e->ping = ping;
    e->location = location;
    e->tags = tags;
    return e;
}

// Makes a key with nothing pinned and no automatic choice set. Entry i of the key sits at row i +
// 1 of the list, since row 0 is the automatic one.
VpnKeyPtr keyOf(int count)
{
    auto k = std::make_shared<VpnKeyNew>();
    k->id = QStringLiteral("key-1");
    k->title = QStringLiteral("Key");
    // keyOf(3) gives "Location 1" to "Location 3" with pings 40, 41 and 42. Each entry has a
    // latency, so no loading bars appear unless a test clears one.
    for (int i = 0; i < count; ++i)
        k->vlessStatics.push_back(entry(QStringLiteral("Location %1").arg(i + 1), 40 + i));
    return k;
}

// The titles in the order of the model's rows, whether scrolled into view or not. The automatic
// row becomes a fixed marker, so its entry is not dereferenced; it may have none.
QStringList rowTexts(const LocationList *list)
{
    QStringList out;
    for (int r = 0; r < list->rows()->rowCount(); ++r)
        out << (list->rows()->isAutomatic(r) ? QStringLiteral("(auto)") : list->rows()->entryAt(r)->title);
    return out;
}

// The point is in the viewport's coordinates, so mouse events that use it must go to
// list->viewport(), not to the list itself. For a row scrolled out of view the point lies outside
// the viewport.
QPoint rowCentre(LocationList *list, int row)
{
    return list->visualRect(list->rows()->index(row)).center();
}

void moveTo(LocationList *list, int row)
{
    QTest::mouseMove(list->viewport(), rowCentre(list, row));
}

} // namespace

// Each test builds its own UiWindow and gets the picker through open(), so no dialog or key is
// carried from one test to the next.
class TstChangeLocationDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { enterUiInstallationDir(); }

    void layout();
    void oneEntryKeyShowsBothRowsActive();
    void activeRowTakesFocusAndComesIntoView();
    void rowsByMouse();
    void rowsByKeyboard();
    // Qt Test pairs this with search() by name and runs search() once for each row added here.
    void search_data();
    void search();
    void searchFieldFocus();
    void sortPanel();
    void latencyMarks();
    void liveRefresh();
    void tagsScrollWhenTooWide();

private:
    // Puts the key into the connection state and shows the picker over the root screen. Returns
    // null when the picker does not arrive in time or the top page is something else, so callers
    // check the result before using it. The window must be at depth 1 on entry, otherwise the wait
    // for depth 2 proves nothing.
    ChangeLocationDialog *open(UiWindow &ui, VpnKeyPtr key)
    {
        // The state goes in before the dialog is created, so the first build of the rows already
        // sees the key.
        TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect, std::move(key));
        ChangeLocationDialog::show(ui.window->rootScreen(), ui.states);
        if (!QTest::qWaitFor([&] { return ui.nav().depth() == 2; }))
            return nullptr;
        auto *d = qobject_cast<ChangeLocationDialog *>(ui.top());
        QCoreApplication::processEvents(); // the first frame
        return d;
    }
};

void TstChangeLocationDialog::layout()
{
    UiWindow ui;
    // Twelve entries and the automatic row make 13 rows, enough to overflow the list; the scroll
    // bar checks below depend on that.
    VpnKeyPtr key = keyOf(12);
    // Index 3 is "Location 4", the title the automatic row is expected to display further down.
    key->autoVlessStatic = key->vlessStatics[3];
    ChangeLocationDialog *d = open(ui, key);
    QVERIFY(d);
    // Over the whole window; the box 20 from the sides, 40 from top and bottom.
    QCOMPARE(d->size(), ui.nav().size());
    QCOMPARE(d->box()->geometry(), QRect(20, 40, ui.nav().width() - 40, ui.nav().height() - 80));
    auto *header = d->findChild<FormHeader *>();
    QVERIFY(header);
    QCOMPARE(header->geometry().top(), 3);
    QCOMPARE(header->height(), FormHeader::kHeight);
    QCOMPARE(d->searchField()->height(), 50);
    // Positions are relative to the parent and add up from the top: the header starts at 3, its
    // height follows, then a gap of 15.
    QCOMPARE(d->searchField()->geometry().top(), 3 + FormHeader::kHeight + 15);
    QCOMPARE(d->searchField()->geometry().left(), 3 + 10);
    auto *toggle = d->findChild<MyButtonB *>(QStringLiteral("sortToggle"));
    QCOMPARE(toggle->size(), QSize(50, 50));
    // QRect::right() is the last column inside the rectangle, so 1 is added to step past it before
    // the gap of 10. A field with left 13 and width 200 has right() 212, and the button starts at
    // 223.
    QCOMPARE(toggle->geometry().left(), d->searchField()->geometry().right() + 1 + 10);
    QVERIFY(!d->findChild<QWidget *>(QStringLiteral("sortPanel"))->isVisible());

    // The automatic row first, then every entry in the key's order.
    LocationList *list = d->list();
    QStringList expected{QStringLiteral("(auto)")};
    for (const VlessStaticPtr &e : key->vlessStatics)
        expected << e->title;
    QCOMPARE(rowTexts(list), expected);
    QCOMPARE(list->rows()->data(list->rows()->index(0), Qt::DisplayRole).toString(), QStringLiteral("Location 4"));
    QCOMPARE(list->visualRect(list->rows()->index(1)).height(), LocationRow::kHeight);

    // The thin scrollbar and the fading strip over the list's lower edge.
    auto *bar = list->findChild<ThinScrollBar *>(QStringLiteral("locationScrollBar"));
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->width(), 3);
    QCOMPARE(bar->source(), list->verticalScrollBar());
    // A range above zero shows that the rows really overflow; without it the thumb check would say
    // little.
    QVERIFY(bar->source()->maximum() > 0);
    QVERIFY(!bar->thumbRect().isEmpty());
    QWidget *fade = d->findChild<QWidget *>(QStringLiteral("locationFade"));
    QCOMPARE(fade->height(), 25);
    QCOMPARE(fade->geometry().bottom(), list->geometry().bottom());

    // No key: only the automatic row, "N/A", inactive.
    TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect, nullptr);
    // Compared without waiting: the open dialog has to rebuild its rows before setConnection
    // returns.
    QCOMPARE(rowTexts(list), QStringList{"(auto)"});
    QCOMPARE(list->rows()->data(list->rows()->index(0), Qt::DisplayRole).toString(), QStringLiteral("N/A"));
    QVERIFY(!list->rows()->isActive(0));
}

// Nothing is pinned in either key, so the automatic row is active in both. A sole entry counts as
// active too, even though it was not picked.
void TstChangeLocationDialog::oneEntryKeyShowsBothRowsActive()
{
    UiWindow ui;
    ChangeLocationDialog *d = open(ui, keyOf(1));
    QVERIFY(d);
    // The model is fetched once and read again after the key changes, so a refresh must update
    // this same object and not put another in its place.
    const LocationListModel *rows = d->list()->rows();
    QCOMPARE(rows->rowCount(), 2);
    QVERIFY(rows->isActive(0));
    QVERIFY(rows->isActive(1));

    // With two entries only the automatic row (nothing pinned) is active.
    TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect, keyOf(2));
    QVERIFY(rows->isActive(0));
    QVERIFY(!rows->isActive(1));
    QVERIFY(!rows->isActive(2));
}

void TstChangeLocationDialog::activeRowTakesFocusAndComesIntoView()
{
    UiWindow ui;
    VpnKeyPtr key = keyOf(60);
    // Entry index 40 is row 41, which is the number used in the checks below.
    key->currentVlessStatic = key->vlessStatics[40];
    ChangeLocationDialog *d = open(ui, key);
    QVERIFY(d);
    LocationList *list = d->list();
    // Polled, because the focus may reach the row only after open() has returned.
    QTRY_COMPARE(list->focusedRow(), 41);
    QVERIFY(!list->rows()->isActive(0));
    // Scrolled to the row's position in the window minus six rows.
    const int listTopInWindow = list->viewport()->mapTo(list->window(), QPoint(0, 0)).y();
    // The value is in pixels. With row height H and the list's top at 150 in the window it is 150
    // + 41H - 6H = 150 + 35H. The key has 60 entries so that this stays within the scroll range; a
    // scroll bar clamps a larger value to its maximum and the comparison would fail.
    QCOMPARE(list->verticalScrollBar()->value(), listTopInWindow + 41 * LocationRow::kHeight - 6 * LocationRow::kHeight);
    QVERIFY(list->viewport()->rect().contains(list->visualRect(list->rows()->index(41))));
}

void TstChangeLocationDialog::rowsByMouse()
{
    UiWindow ui;
    ChangeLocationDialog *d = open(ui, keyOf(5));
    QVERIFY(d);
    LocationList *list = d->list();
    // Hover gives a row the focus (the dotted rectangle), leaving takes it.
    moveTo(list, 2);
    QTRY_COMPARE(list->focusedRow(), 2);
    moveTo(list, 4);
    QCOMPARE(list->focusedRow(), 4);
    unhover(list->viewport());
    QCOMPARE(list->focusedRow(), -1);

    // A press that ends as a drag chooses nothing.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, rowCentre(list, 3));
    QTest::mouseMove(list->viewport(), rowCentre(list, 3) + QPoint(0, 20), 10);
    {
        // Built by hand so that the left button counts as held during the move. A move event names
        // no button of its own, so NoButton comes first and the held button goes into the second
        // argument.
        QMouseEvent move(QEvent::MouseMove, QPointF(rowCentre(list, 3) + QPoint(40, 2)), QPointF(), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &move);
    }
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, rowCentre(list, 3) + QPoint(40, 2));
    // Choosing a row would take the picker off the stack, so depth 2 shows that it is still open.
    QCOMPARE(ui.nav().depth(), 2);

    // A click chooses the row and closes the picker.
    QVariant chosen;
    // A null entry in the signal stands for the automatic row. The connection is made after the
    // drag, so the drag is judged by the depth alone.
    connect(list, &LocationList::rowChosen, this, [&](VlessStaticPtr e) { chosen = e ? e->title : QStringLiteral("auto"); });
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(list, 3));
    QCOMPARE(chosen.toString(), QStringLiteral("Location 3"));
    QTRY_COMPARE(ui.nav().depth(), 1);
}

void TstChangeLocationDialog::rowsByKeyboard()
{
    UiWindow ui;
    ChangeLocationDialog *d = open(ui, keyOf(4));
    QVERIFY(d);
    LocationList *list = d->list();
    QTRY_COMPARE(list->focusedRow(), 0); // the active automatic row took the focus
    // Tab and Backtab step through the rows instead of leaving the list, and Down moves like Tab.
    // The focus goes 0, 1, 2 and back to 1.
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(list->focusedRow(), 1);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->focusedRow(), 2);
    QTest::keyClick(list, Qt::Key_Backtab);
    QCOMPARE(list->focusedRow(), 1);
    QVariant chosen;
    connect(list, &LocationList::rowChosen, this, [&](VlessStaticPtr e) { chosen = e ? e->title : QStringLiteral("auto"); });
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(chosen.toString(), QStringLiteral("Location 1"));
    QTRY_COMPARE(ui.nav().depth(), 1);

    // The automatic row from the keyboard.
    d = open(ui, keyOf(4));
    QVERIFY(d);
    QTRY_COMPARE(d->list()->focusedRow(), 0);
    // The second picker has a list of its own, so the signal is connected again. `chosen` still
    // holds "Location 1" here, so "auto" can only come from this new choice.
    connect(d->list(), &LocationList::rowChosen, this, [&](VlessStaticPtr e) { chosen = e ? e->title : QStringLiteral("auto"); });
    QTest::keyClick(d->list(), Qt::Key_Space);
    QCOMPARE(chosen.toString(), QStringLiteral("auto"));
    QTRY_COMPARE(ui.nav().depth(), 1);
}

void TstChangeLocationDialog::search_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");
    const QStringList titles{"Germany 1", "Netherlands 2", "Germany 3", "Finland"};
    // One character scores every entry 0: all of them, in reverse.
    QTest::newRow("one character") << QStringLiteral("g") << QStringList{"Finland", "Germany 3", "Netherlands 2", "Germany 1"};
    // A text that matches nothing does not empty the list: the entries tie and come out in
    // reverse, as for one character.
    QTest::newRow("matches nothing") << QStringLiteral("xqzw")
                                     << QStringList{"Finland", "Germany 3", "Netherlands 2", "Germany 1"};
    // Case does not count. Both Germanys tie, so the later one, "Germany 3", leads. Netherlands
    // stands before Finland although it comes earlier in the key, so those two are not equals: it
    // must score higher.
    QTest::newRow("best first, later among equals")
        << QStringLiteral("GERM") << QStringList{"Germany 3", "Germany 1", "Netherlands 2", "Finland"};
}

void TstChangeLocationDialog::search()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    UiWindow ui;
    auto key = std::make_shared<VpnKeyNew>();
    // The order matters: the expected lists in search_data() rely on it to settle ties.
    for (const char *t : {"Germany 1", "Netherlands 2", "Germany 3", "Finland"})
        key->vlessStatics.push_back(entry(QString::fromLatin1(t), 50));
    ChangeLocationDialog *d = open(ui, key);
    QVERIFY(d);
    QLineEdit *edit = d->findChild<QLineEdit *>(QStringLiteral("locationSearch"));
    QVERIFY(edit);
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, typed);
    // The results are there as soon as the last key is handled, with no wait.
    QVERIFY(d->searchResults().has_value());
    QCOMPARE(rowTexts(d->list()), expected); // no automatic row while searching
    QCOMPARE(d->list()->verticalScrollBar()->value(), 0);
    // Clearing the text brings back the automatic row and the key's order.
    edit->clear();
    // An empty optional means that no search is on, which is different from a search with results;
    // only then does the automatic row return.
    QVERIFY(!d->searchResults().has_value());
    QCOMPARE(rowTexts(d->list()), (QStringList{"(auto)", "Germany 1", "Netherlands 2", "Germany 3", "Finland"}));
}

void TstChangeLocationDialog::searchFieldFocus()
{
    UiWindow ui;
    ChangeLocationDialog *d = open(ui, keyOf(3));
    QVERIFY(d);
    LocationSearchField *field = d->searchField();
    // Opening the picker must not put the focus frame on the search field.
    QVERIFY(!field->showsFocus());
    QTest::mouseClick(field->edit(), Qt::LeftButton);
    QVERIFY(field->edit()->hasFocus());
    QVERIFY(field->showsFocus());
    // Enter moves the focus to the key listener around the field; the dotted
    // frame stays.
    QTest::keyClick(field->edit(), Qt::Key_Return);
    // The focus is now on the field itself and no longer on its inner edit; showsFocus() has to
    // cover both.
    QVERIFY(field->hasFocus());
    QVERIFY(field->showsFocus());
}

void TstChangeLocationDialog::sortPanel()
{
    UiWindow ui;
    ConnectionProvider &c = ui.states.connection();
    // The starting order is read, not assumed, so the checks before the first choice hold for
    // either type.
    const VlessSortType before = c.sortType();
    ChangeLocationDialog *d = open(ui, keyOf(3));
    QVERIFY(d);
    auto *toggle = d->findChild<MyButtonB *>(QStringLiteral("sortToggle"));
    auto *alphabet = d->findChild<MySortButton *>(QStringLiteral("sortAlphabetically"));
    auto *byPing = d->findChild<MySortButton *>(QStringLiteral("sortByPing"));
    QWidget *panel = d->findChild<QWidget *>(QStringLiteral("sortPanel"));
    // Taken while the panel is hidden, to show later that opening it pushes the list down.
    const int listTop = d->list()->geometry().top();

    // Toggling shows and hides the panel without touching the order type.
    click(toggle);
    QVERIFY(d->showSortOptions());
    QVERIFY(panel->isVisible());
    QCOMPARE(c.sortType(), before);
    QCOMPARE(alphabet->label(), ui.states.appState().text(QStringLiteral("alphabetically")));
    QCOMPARE(byPing->label(), ui.states.appState().text(QStringLiteral("byPing")));
    QCOMPARE(alphabet->height(), MySortButton::kHeight);
    QCOMPARE(byPing->geometry().top(), alphabet->geometry().bottom() + 1 + 10);
    QVERIFY(d->list()->geometry().top() > listTop);
    QCOMPARE(alphabet->isSelected(), before == VlessSortType::byAlphabet);
    QCOMPARE(byPing->isSelected(), before == VlessSortType::byPing);
    click(toggle);
    QVERIFY(!panel->isVisible());
    QCOMPARE(c.sortType(), before);
    // The third click leaves the panel open for the choices that follow.
    click(toggle);

    // A choice applies and the panel stays open; the selected one again does nothing.
    click(alphabet);
    // This passes even if the order was alphabetical from the start. The later switch to ping
    // always proves a real change, since it starts from byAlphabet.
    QCOMPARE(c.sortType(), VlessSortType::byAlphabet);
    QVERIFY(alphabet->isSelected());
    QVERIFY(!byPing->isSelected());
    QVERIFY(panel->isVisible());
    click(alphabet);
    QCOMPARE(c.sortType(), VlessSortType::byAlphabet);
    // From the keyboard: the action runs and the button gives up the focus.
    byPing->setFocus();
    QTest::keyClick(byPing, Qt::Key_Space);
    QCOMPARE(c.sortType(), VlessSortType::byPing);
    QVERIFY(!byPing->hasFocus());
    QVERIFY(byPing->isSelected());
}

void TstChangeLocationDialog::latencyMarks()
{
    UiWindow ui;
    auto key = std::make_shared<VpnKeyNew>();
    // One entry for each latency state: none yet, failed, and measured. They take rows 1, 2 and 3.
    key->vlessStatics = {entry(QStringLiteral("Unknown")), entry(QStringLiteral("Failed"), VlessStaticNew::kPingFailed),
                         entry(QStringLiteral("Measured"), 87)};
    ChangeLocationDialog *d = open(ui, key);
    QVERIFY(d);
    LocationList *list = d->list();
    // Unknown and failed both give empty text, so the text cannot tell them apart; the loading
    // bars do.
    QCOMPARE(LocationRow::pingText(*key->vlessStatics[0]), QString());
    QCOMPARE(LocationRow::pingText(*key->vlessStatics[1]), QString());
    QCOMPARE(LocationRow::pingText(*key->vlessStatics[2]), QStringLiteral("87"));

    // Only the unknown latency carries the animated bars, stepping every 150 ms.
    QTRY_COMPARE(list->loadingBars().size(), 1);
    PingLoadingWidget *bars = list->loadingBars().keys().first();
    // The map goes from the bars widget to the row it covers: row 1 is "Unknown".
    QCOMPARE(list->loadingBars().value(bars), 1);
    QVERIFY(bars->isVisible());
    QCOMPARE(bars->width(), 18);
    const QRect mark = list->rowPainter()->markRect(list->visualRect(list->rows()->index(1)), list->rows()->index(1));
    QVERIFY(bars->geometry().intersects(mark));
    QList<int> steps;
    // Each poll records the current step and then counts the distinct ones, until all five have
    // been seen. Five steps at 150 ms need at least 600 ms; the long limit leaves room for a slow
    // machine. The outer parentheses keep the comma expression a single macro argument.
    QTRY_VERIFY_WITH_TIMEOUT((steps << bars->step(), QSet<int>(steps.begin(), steps.end()).size() == 5), 20000);

    // A ping notification replaces the bars with the measured mark.
    key->vlessStatics[0]->ping = 120;
    TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect, key);
    QTRY_COMPARE(list->loadingBars().size(), 0);
    QTRY_VERIFY(!bars->isVisible());
    QTRY_VERIFY(!bars->isAnimating()); // stopped at its first tick off the screen
}

void TstChangeLocationDialog::liveRefresh()
{
    UiWindow ui;
    VpnKeyPtr key = keyOf(6);
    ChangeLocationDialog *d = open(ui, key);
    QVERIFY(d);
    LocationList *list = d->list();

    // Re-sorted by the controller: the rows follow, the focused row moves with its entry.
    moveTo(list, 2); // "Location 2"
    QTRY_COMPARE(list->focusedRow(), 2);
    std::reverse(key->vlessStatics.begin(), key->vlessStatics.end());
    TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect, key);
    QCOMPARE(rowTexts(list),
             (QStringList{"(auto)", "Location 6", "Location 5", "Location 4", "Location 3", "Location 2", "Location 1"}));
    // "Location 2" was at index 1 of six; reversed it is at index 4, which is row 5. A focus kept
    // by row number would still say 2.
    QCOMPARE(list->focusedRow(), 5);

    // While searching the order stays the search's, the values are live.
    QTest::mouseClick(d->searchField()->edit(), Qt::LeftButton);
    QTest::keyClicks(d->searchField()->edit(), QStringLiteral("location 1"));
    const QStringList searched = rowTexts(list);
    QCOMPARE(searched.first(), QStringLiteral("Location 1"));
    // After the first reversal index 0 is "Location 6". It loses its ping, and the second reversal
    // then moves it to the end of the key.
    key->vlessStatics[0]->ping = std::nullopt;
    std::reverse(key->vlessStatics.begin(), key->vlessStatics.end());
    TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect, key);
    // The key's order has just been reversed, yet the rows match the snapshot, so a refresh must
    // not rerank or reorder an active search.
    QCOMPARE(rowTexts(list), searched);
    // The one set of bars belongs to "Location 6": the cleared ping shows although the order is
    // frozen.
    QTRY_COMPARE(list->loadingBars().size(), 1);
}

void TstChangeLocationDialog::tagsScrollWhenTooWide()
{
    UiWindow ui;
    auto key = std::make_shared<VpnKeyNew>();
    key->vlessStatics = {entry(QStringLiteral("Short"), 10, VlessLocationNew::germany, {QStringLiteral("fast")})};
    ChangeLocationDialog *d = open(ui, key);
    QVERIFY(d);
    // Guarded, because closing the picker may delete the list before the last check reads it.
    QPointer<LocationList> list = d->list();
    // Gives scrolling time to start, so that the check that it has not started means something.
    QTest::qWait(50);
    QVERIFY(!list->isScrollingTags());
    QCOMPARE(list->rowPainter()->tagsText(1), QStringLiteral("fast     "));
    QCOMPARE(list->rowPainter()->flagPath(1), flagAsset(VlessLocationNew::germany));
    QCOMPARE(list->rowPainter()->flagPath(0), LocationRow::kNotFoundFlag); // nothing picked yet

    // Five tags make the line wider than its place in the row, which starts the scrolling that the
    // single short tag did not.
    key->vlessStatics[0]->tags = {QStringLiteral("streaming"), QStringLiteral("gaming"), QStringLiteral("low latency"),
                                  QStringLiteral("ipv6"), QStringLiteral("torrent friendly")};
    TestPeer::setConnection(ui.states.connection(), ConnectionProviderState::connect, key);
    QTRY_VERIFY(list->isScrollingTags());
    // The tags line moves: after its first pause it no longer looks as it
    // did at the start.
    const QRect tags = list->rowPainter()->tagsRect(list->visualRect(list->rows()->index(1)), list->rows()->index(1));
    // The rectangle is in viewport coordinates and stays fixed, so a later grab differs only when
    // what is drawn inside it changes.
    const QImage first = list->viewport()->grab(tags).toImage();
    QTRY_VERIFY_WITH_TIMEOUT(list->viewport()->grab(tags).toImage() != first, 20000);
    ui.nav().pop();
    // Either outcome will do: the list is gone, or it is still alive but has stopped scrolling.
    QTRY_VERIFY(!list || !list->isScrollingTags());
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code is included
// after it, at the very end.
TOVRA_TEST_GUI_MAIN(TstChangeLocationDialog)
#include "tst_change_location_dialog.moc"
