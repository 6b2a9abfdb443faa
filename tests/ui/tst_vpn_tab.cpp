// The VPN tab with long key lists, in the real window: cards come as the
// user scrolls, every key is reachable in order, the tab follows the store
// in place, and a card refreshing its key outlives being scrolled away.
#include "key_screens_support.h"

#include "ui/controls/icon_buttons.h"
#include "ui/widgets/key_card_list.h"

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

using namespace tovra;
using namespace tovra::test;

namespace {

// `count` keys of one server each, saved before the window opens, so the
// window's store reads them all at once as at start-up. Key `subscribed`
// (if any) carries the subscription link; with `oneId` every key has the
// same id, as in a damaged store.
void seedStore(int count, int subscribed = -1, const QString &link = QString(), bool oneId = false)
{
    const VpnKeyPtr model = keyOf(QStringLiteral("model"), {vlessLink(QStringLiteral("Norway 1"), 9)});
    QVERIFY(model);
    Preferences store;
    VpnKeysProvider seed(store);
    for (int i = 0; i < count; ++i) {
        auto key = std::make_shared<VpnKeyNew>(*model);
        key->id = oneId ? QStringLiteral("one id") : QUuid::createUuid().toString(QUuid::WithoutBraces);
        key->title = QStringLiteral("Key %1").arg(i);
        key->vlessStatics = {std::make_shared<VlessStaticNew>(*model->vlessStatics.front())};
        if (i == subscribed)
            key->subscriptionLink = link;
        QVERIFY(seed.addKey(key));
    }
    seed.flush();
}

KeyCardList *listOf(KeyWindow &ui)
{
    return ui.tab()->cardList();
}

QScrollBar *barOf(KeyWindow &ui)
{
    return listOf(ui)->verticalScrollBar();
}

// The store's positions of the keys whose card slot overlaps the part in sight.
std::pair<qsizetype, qsizetype> indicesInSight(KeyWindow &ui)
{
    KeyCardList *list = listOf(ui);
    const int top = barOf(ui)->value();
    const int bottom = top + list->viewport()->height();
    const qsizetype n = qsizetype(ui.store().vpnKeys().size());
    qsizetype first = 0;
    while (first < n && list->cardTop(first) + KeyCardNew::cardHeight() <= top)
        ++first;
    qsizetype end = first;
    while (end < n && list->cardTop(end) < bottom)
        ++end;
    return {first, end};
}

KeyCardNew *cardOf(KeyWindow &ui, const VpnKeyPtr &key)
{
    for (KeyCardNew *c : ui.cards())
        if (c->key() == key)
            return c;
    return nullptr;
}

// The cards that exist are in the store's order and show their keys; every
// key in sight has its card, visible, at its place; and no more cards exist
// than a few screens hold, however long the list. Empty when all holds.
QString checkCards(KeyWindow &ui)
{
    KeyCardList *list = listOf(ui);
    const std::vector<VpnKeyPtr> &keys = ui.store().vpnKeys();
    const int page = list->viewport()->height();
    const int perScreen = page / (KeyCardNew::cardHeight() + KeyCardNew::kOuterMargin) + 2;
    if (ui.cards().size() > 5 * perScreen)
        return QStringLiteral("%1 cards exist for %2 in sight").arg(ui.cards().size()).arg(perScreen);
    qsizetype previous = -1;
    for (KeyCardNew *card : ui.cards()) {
        const qsizetype i = list->indexOf(card);
        if (i <= previous || i >= qsizetype(keys.size()) || card->key() != keys[size_t(i)])
            return QStringLiteral("card %1 out of order or showing another key").arg(i);
        previous = i;
    }
    const auto [first, end] = indicesInSight(ui);
    const int width = KeyCardNew::widthForWindow(ui.tab()->width());
    for (qsizetype i = first; i < end; ++i) {
        KeyCardNew *card = cardOf(ui, keys[size_t(i)]);
        if (!card || !card->isVisible())
            return QStringLiteral("key %1 in sight has no card").arg(i);
        const QRect expected((list->viewport()->width() - width) / 2, list->cardTop(i) - barOf(ui)->value(), width,
                             KeyCardNew::cardHeight());
        if (card->geometry() != expected)
            return QStringLiteral("card %1 at %2,%3 %4x%5")
                .arg(i)
                .arg(card->x())
                .arg(card->y())
                .arg(card->width())
                .arg(card->height());
        if (card->shownTitle() != keys[size_t(i)]->title)
            return QStringLiteral("card %1 shows \"%2\"").arg(i).arg(card->shownTitle());
    }
    return {};
}

// Notches of the pointer's wheel over `w` (negative: towards the user,
// scrolling down). The window system delivers them to the widget under the
// pointer and on up to the scrolling view; a sent event does not travel up,
// so tests send it to the view's viewport.
void wheel(QWidget *w, int notches)
{
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(local, w->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

} // namespace

class TstVpnTab : public QObject {
    Q_OBJECT

    std::unique_ptr<fake::FakeService> m_service;

private slots:
    void initTestCase()
    {
        m_service = std::make_unique<fake::FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    }

    void init() { freshKeyScreens(*m_service); }

    void everyKeyReachableByScrolling_data()
    {
        QTest::addColumn<bool>("readOnWorker");
        QTest::addColumn<bool>("oneId");
        QTest::newRow("keys there when the tab is made") << false << false;
        // As at start-up: the window is up when the store has read them.
        QTest::newRow("keys read while the window shows") << true << false;
        QTest::newRow("every key under one id") << false << true;
    }
    // Thousands of keys: the window opens with the cards of the first keys;
    // the wheel and Page Down bring every key's card into sight, in the
    // store's order, while only a few screens of cards ever exist.
    void everyKeyReachableByScrolling()
    {
        QFETCH(bool, readOnWorker);
        QFETCH(bool, oneId);
        seedStore(3000, -1, QString(), oneId);
        StateObjects::Factories factories = shortWaits();
        if (readOnWorker)
            factories.vpnKeys = [](QObject *owner, Preferences &preferences) {
                return new VpnKeysProvider(preferences, VpnKeyNew::kRequestTimeout, owner, VpnKeysProvider::Reading::onWorker);
            };
        KeyWindow ui(factories);
        QCOMPARE(ui.store().vpnKeys().size(), size_t(3000));
        QVERIFY(ui.tab()->cardList()->isVisible());
        QVERIFY(!ui.find(QStringLiteral("emptyState"))->isVisible());
        QString problem = checkCards(ui);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(ui.card(0)->key(), ui.store().vpnKeys()[0]);
        QCOMPARE(ui.card(0)->y(), KeyCardList::kTop);

        // The wheel scrolls the column, three steps a notch.
        KeyCardNew *first = ui.card(0);
        wheel(listOf(ui)->viewport(), -2);
        QCOMPARE(barOf(ui)->value(), 2 * 3 * KeyCardList::kScrollStep);
        QCOMPARE(first->y(), KeyCardList::kTop - 2 * 3 * KeyCardList::kScrollStep);
        problem = checkCards(ui);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // Page by page to the end: each key shows in sight on its card.
        std::vector<bool> seen(3000, false);
        for (int steps = 0; steps < 10000; ++steps) {
            const auto [firstInSight, endInSight] = indicesInSight(ui);
            for (qsizetype i = firstInSight; i < endInSight; ++i)
                seen[size_t(i)] = true;
            if (barOf(ui)->value() == barOf(ui)->maximum())
                break;
            QTest::keyClick(listOf(ui), Qt::Key_PageDown);
            problem = checkCards(ui);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
        QVERIFY(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
        // At the end the last card keeps 15 pixels free below it.
        KeyCardNew *last = cardOf(ui, ui.store().vpnKeys().back());
        QVERIFY(last);
        QCOMPARE(listOf(ui)->viewport()->height() - last->geometry().bottom() - 1, KeyCardNew::kOuterMargin);

        // Dragged back to the top: the first keys' cards again.
        barOf(ui)->setValue(0);
        problem = checkCards(ui);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(ui.card(0)->key(), ui.store().vpnKeys()[0]);
        QCOMPARE(ui.card(0)->y(), KeyCardList::kTop);
    }

    // Scrolled into a long list, the cards follow the store in place: a key
    // removed above the sight moves the others up on their own cards, an
    // edited key keeps its card, a removed key's card goes, an added key
    // leaves the sight alone; a notification of the controller rebuilds
    // nothing.
    void longListFollowsTheStoreInPlace()
    {
        seedStore(400);
        KeyWindow ui;
        barOf(ui)->setValue(listOf(ui)->cardTop(200));
        const auto inSight = [&ui] {
            QHash<const VpnKeyNew *, KeyCardNew *> shown;
            const auto [first, end] = indicesInSight(ui);
            for (qsizetype i = first; i < end; ++i)
                shown.insert(ui.store().vpnKeys()[size_t(i)].get(), cardOf(ui, ui.store().vpnKeys()[size_t(i)]));
            return shown;
        };
        const auto sameCards = [](const QHash<const VpnKeyNew *, KeyCardNew *> &before,
                                  const QHash<const VpnKeyNew *, KeyCardNew *> &after) {
            for (auto it = after.begin(); it != after.end(); ++it)
                if (before.contains(it.key()) && before.value(it.key()) != it.value())
                    return false;
            return true;
        };
        QHash<const VpnKeyNew *, KeyCardNew *> before = inSight();
        QVERIFY(before.size() >= 2);

        ui.store().deleteKey(ui.store().vpnKeys()[0]);
        QString problem = checkCards(ui);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(sameCards(before, inSight()));
        QCOMPARE(ui.store().vpnKeys()[200]->title, QStringLiteral("Key 201"));

        before = inSight();
        const auto [first, end] = indicesInSight(ui);
        const VpnKeyPtr old = ui.store().vpnKeys()[size_t(first)];
        KeyCardNew *editedCard = cardOf(ui, old);
        auto edited = std::make_shared<VpnKeyNew>(*old);
        edited->title = QStringLiteral("Renamed");
        ui.store().changeKey(edited);
        QCOMPARE(cardOf(ui, edited), editedCard);
        QCOMPARE(editedCard->shownTitle(), QStringLiteral("Renamed"));
        problem = checkCards(ui);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        before = inSight();
        const VpnKeyPtr removed = ui.store().vpnKeys()[size_t(first + 1)];
        ui.store().deleteKey(removed);
        QVERIFY(!cardOf(ui, removed));
        problem = checkCards(ui);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(sameCards(before, inSight()));

        before = inSight();
        const QList<KeyCardNew *> cards = ui.cards();
        const int maximum = barOf(ui)->maximum();
        QVERIFY(ui.store().addKey(keyOf(QStringLiteral("Added"), {vlessLink(QStringLiteral("Spain"), 9)})));
        QCOMPARE(ui.cards(), cards);
        QCOMPARE(inSight(), before);
        QCOMPARE(barOf(ui)->maximum(), maximum + KeyCardNew::cardHeight() + KeyCardNew::kOuterMargin);

        TestPeer::setConnection(ui.connection(), ConnectionProviderState::connect, ui.store().vpnKeys()[size_t(first)]);
        QCOMPARE(ui.cards(), cards);
        QCOMPARE(editedCard->shownStatus(), QStringLiteral("127.0.0.1"));
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::disconnect);
    }

    // A card refreshing its subscription key keeps refreshing while the
    // user scrolls far away and back: the same card, still spinning; once
    // the refresh has ended, it goes like any card out of sight.
    void refreshingCardOutlivesScrollingAway()
    {
        for (const QString &host : m_service->subscriptionHosts())
            m_service->setSilent(host, true);
        seedStore(300, 1, QStringLiteral("https://sub.tovra.test:%1/sub/slow").arg(m_service->subscriptionPort()));
        KeyWindow ui(KeyCardNew::Limits{.refresh = 1500ms});
        const VpnKeyPtr key = ui.store().vpnKeys()[1];
        QPointer<KeyCardNew> card = cardOf(ui, key);
        QVERIFY(card);
        QVERIFY(!card->refreshButton()->isHidden());
        click(card->refreshButton());
        QVERIFY(card->isUpdating());

        barOf(ui)->setValue(barOf(ui)->maximum());
        QVERIFY(card);
        QVERIFY(ui.cards().contains(card.data()));
        QVERIFY(card->isUpdating());
        QString problem = checkCards(ui);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        barOf(ui)->setValue(0);
        QCOMPARE(cardOf(ui, key), card.data());
        QVERIFY(card->refreshButton()->showsSpinner());
        barOf(ui)->setValue(barOf(ui)->maximum());

        // The refresh ends (the mirrors stay silent): the error dialog, the
        // spinner gone; the next scroll takes the card away.
        QTRY_VERIFY_WITH_TIMEOUT(!card || !card->isUpdating(), 10000);
        QVERIFY(card);
        QTRY_COMPARE(ui.nav().depth(), 2);
        QCOMPARE(ui.topMessage(), ui.text("notUpdateAccessKey"));
        click(ui.dialogButton(0));
        QTRY_COMPARE(ui.nav().depth(), 1);
        wheel(listOf(ui)->viewport(), 1);
        QVERIFY(!card || !ui.cards().contains(card.data()));
        QTRY_VERIFY(!card);
        barOf(ui)->setValue(0);
        QVERIFY(cardOf(ui, key));
        QVERIFY(!cardOf(ui, key)->isUpdating());
        QVERIFY(!cardOf(ui, key)->refreshButton()->showsSpinner());
    }

    // Tab walks the cards' controls in the column's order and brings each
    // into sight, also after scrolling has made the cards in another order.
    void tabWalksTheCardsInOrder()
    {
        seedStore(60);
        KeyWindow ui;
        barOf(ui)->setValue(listOf(ui)->cardTop(40));
        barOf(ui)->setValue(0);
        QVERIFY(!ui.card(0)->refreshButton()->isVisible());
        ui.card(0)->flagButton()->setFocus(Qt::TabFocusReason);
        const QList<QWidget *> order = [&ui] {
            KeyCardNew *c = ui.card(0);
            return QList<QWidget *>{c->flagButton(), c->settingsButton(), c->connectButton(), c->maskInfoButton()};
        }();
        QCOMPARE(QApplication::focusWidget(), order[0]);
        for (int step = 1; step < 4 * 25; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            auto *card = qobject_cast<KeyCardNew *>(focused->parentWidget());
            QVERIFY2(card, qPrintable(focused->objectName()));
            QCOMPARE(listOf(ui)->indexOf(card), qsizetype(step / 4));
            const QStringList names{QStringLiteral("flagButton"), QStringLiteral("keySettingsButton"),
                                    QStringLiteral("connectButton"), QStringLiteral("maskInfoButton")};
            QCOMPARE(focused->objectName(), names[step % 4]);
            const QRect r(focused->mapTo(listOf(ui)->viewport(), QPoint()), focused->size());
            QVERIFY2(listOf(ui)->viewport()->rect().contains(r), qPrintable(QString::number(step)));
        }
    }
};

TOVRA_TEST_GUI_MAIN(TstVpnTab)
#include "tst_vpn_tab.moc"
