// The key cards of the VPN tab, driven as a user drives them: connecting and
// switching keys with the stand-in cores as real child processes, the error
// relay, subscription refresh against the fake service's mirrors, the flag
// button, the foreign-subscription question, and the status rules.

#include "key_screens_support.h"

#include "tst_connection_support.h"

#include "ui/controls/icon_buttons.h"
#include "ui/dialogs/form_dialog.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFile>

using namespace tovra;
using namespace tovra::test;

namespace {

// Catches the URLs the client opens with the system's handler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Filled by open() in the order of the calls, so a test can check both how many links were
    // opened and which one came first.
    QList<QUrl> urls;
    // Qt calls the handler by the slot's name, so the string here and the name of the slot below
    // have to change together. Links of schemes other than https are not caught.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // The registration belongs to the process and not to this object. Without the reset a later
    // https link would be sent to a destroyed catcher.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
public slots:
    void open(const QUrl &url) { urls << url; }
};

// A core that reports a fatal error at once.
void installFatalXray()
{
    // The script becomes a new file this way. If the path were a link, opening it for writing
    // would change the file it points to.
    QFile::remove(QStringLiteral("lib_win/xray.exe"));
    QFile script(QStringLiteral("lib_win/xray.exe"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The line goes to the error stream and the process then lives for three more seconds, so at
    // the moment of the report there is no exit yet that could give the failure away.
    script.write("#!/bin/sh\necho \"FATAL test: the configuration is refused\" >&2\nsleep 3\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

} // namespace

class TstKeyCard : public QObject {
    Q_OBJECT

    std::unique_ptr<fake::FakeService> m_service;
    // The endpoints that the generated links point to. They run on this machine, which is why a
    // connected card shows 127.0.0.1.
    std::unique_ptr<FourServers> m_servers;
    // Replaced in init(), so its URL has to be handed to useProbeUrl() again each time.
    std::unique_ptr<ProbeServer> m_probe;

    QString serviceLink(const QString &name) const
    {
        return QStringLiteral("https://sub.tovra.test:%1/sub/%2").arg(m_service->subscriptionPort()).arg(name);
    }
    // Every mirror answers the subscription `name` with these links.
    void scriptSubscription(const QString &name, const QStringList &links, int delayMs = 0)
    {
        // The body is the usual subscription format: the links joined by line feeds and then
        // encoded as one base64 text. The same reply is set for all hosts, so the result does not
        // depend on which mirror the client asks first.
        fake::Reply r;
        r.status = 200;
        r.body = links.join(QLatin1Char('\n')).toUtf8().toBase64();
        r.delayMs = delayMs;
        for (const QString &host : m_service->subscriptionHosts())
            m_service->script(host, "GET", QStringLiteral("/sub/") + name, r);
    }

private slots:
    // A failed check here makes Qt Test skip the test functions, so they may rely on a running
    // service.
    void initTestCase()
    {
        m_service = std::make_unique<fake::FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        m_servers = std::make_unique<FourServers>();
    }

    void init()
    {
        freshKeyScreens(*m_service);
        m_probe = std::make_unique<ProbeServer>(204);
        windowSettings().probeUrl = m_probe->url();
        m_servers->servers.setProbeUrl(m_probe->url());
    }

    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000); }

    // One card per stored key, in order; an edited record keeps its card and
    // place; a notification of the controller rebuilds nothing.
    void cardsFollowTheStore()
    {
        KeyWindow ui;
        QVERIFY(ui.cards().isEmpty());
        for (const char *title : {"First", "Second", "Third"})
            ui.store().addKey(keyOf(QLatin1String(title), {vlessLink(QStringLiteral("Norway 1"), m_servers->fast)}));
        // Checked without waiting: the card is created within addKey() and not on a later turn of
        // the event loop.
        QCOMPARE(ui.cards().size(), 3);
        // The widget pointers are kept to tell a card that was updated from one that was deleted
        // and built again with the same content.
        const QList<KeyCardNew *> before = ui.cards();
        // This compares pointers, so the card has to hold the stored record itself and not a copy
        // with equal fields.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(ui.card(i)->key(), ui.store().vpnKeys()[size_t(i)]);
        QCOMPARE(ui.card(1)->shownTitle(), QStringLiteral("Second"));
        // Cards stand one under the other, 15 pixels apart, as wide as the window minus 30.
        QCOMPARE(ui.card(0)->width(), 393 - 30);
        // The position is settled by the layout on the event loop, hence the retry. 15 is half of
        // the 30 pixels taken off the width.
        QTRY_COMPARE(ui.card(0)->mapTo(ui.window.get(), QPoint()).x(), 15);
        // QRect::bottom() is the last row inside the rectangle, one less than y plus height. A
        // card at y 0 with height 100 has bottom 99; the next one at 115 gives 115 - 99 - 1 = 15.
        QCOMPARE(ui.card(1)->y() - ui.card(0)->geometry().bottom() - 1, 15);
        // The key has no subscription link, so there is nothing to refresh.
        QVERIFY(ui.card(0)->refreshButton()->isHidden());

        VpnKeyPtr edited = keyOf(QStringLiteral("Second, renamed"), {vlessLink(QStringLiteral("Spain"), m_servers->slow)});
        // changeKey() finds the record to replace by its id. With the id of the second key the new
        // object takes that place in the list.
        edited->id = ui.store().vpnKeys()[1]->id;
        ui.store().changeKey(edited);
        // Equal lists of pointers mean the same three widgets in the same order, so the edit
        // neither rebuilt nor moved a card.
        QCOMPARE(ui.cards(), before);
        QCOMPARE(ui.card(1)->key(), edited);
        QCOMPARE(ui.card(1)->shownTitle(), QStringLiteral("Second, renamed"));

        // TestPeer sets the state directly and no core is started. It is given the edited record,
        // which is the one the card now holds.
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::connect, edited);
        QCOMPARE(ui.cards(), before);
        QCOMPARE(ui.card(1)->shownStatus(), QStringLiteral("127.0.0.1"));
        // The state was set by hand, so it is taken back by hand before the window goes away.
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::disconnect);

        // Removing the first key shifts the others up by one: the former cards 1 and 2 are now 0
        // and 1, still as the same widgets.
        ui.store().deleteKey(ui.store().vpnKeys()[0]);
        QCOMPARE(ui.cards().size(), 2);
        QCOMPARE(ui.card(0), before[1]);
        QCOMPARE(ui.card(1), before[2]);
    }

    // Connect from a card, switch to another key's card, disconnect: the
    // status turns from red to green with the server's address and flag.
    void connectSwitchDisconnect()
    {
        KeyWindow ui;
        ui.store().addKey(keyOf(QStringLiteral("Oslo"),
                                {vlessLink(QStringLiteral("Norway 1"), m_servers->fast, QStringLiteral("oslo.example"))}));
        ui.store().addKey(keyOf(QStringLiteral("Madrid"),
                                {vlessLink(QStringLiteral("Spain 1"), m_servers->slow, QStringLiteral("madrid.example"))}));
        ui.store().addKey(keyOf(QStringLiteral("Spare"), {vlessLink(QStringLiteral("Chile"), m_servers->fast)}));
        KeyCardNew *oslo = ui.card(0);
        KeyCardNew *madrid = ui.card(1);
        QCOMPARE(oslo->shownStatus(), ui.text("disconnected"));
        QCOMPARE(oslo->shownStatusColor(), QColor::fromRgba(0xFFFF0000));
        QCOMPARE(oslo->flagButton()->imagePath(), QStringLiteral("assets/world_disabled.png"));
        QCOMPARE(oslo->shownMask(), QStringLiteral("\u2014"));
        QCOMPARE(oslo->connectButton()->label(), ui.text("connect"));

        StateRecorder states(ui.connection());
        click(oslo->connectButton());
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::connect, 30000);
        QCOMPARE(ui.connection().currentKey(), ui.store().vpnKeys()[0]);
        QCOMPARE(oslo->shownStatus(), QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(oslo->shownStatusColor(), QColor::fromRgba(0xFF2FFF82)); // after the probe answered 204
        QCOMPARE(oslo->flagButton()->imagePath(), QStringLiteral("assets/flags_circle/Norway.webp"));
        QVERIFY(!oslo->flagButton()->showsSpinner());
        // The mask comes from the balancer's pick, once the core has probed.
        const auto picked = [oslo] { return oslo->shownMask() == QStringLiteral("oslo.example"); };
        for (QDeadlineTimer deadline(30000); !picked() && !deadline.hasExpired();) {
            ui.connection().refreshNow();
            (void)QTest::qWaitFor(picked, 250);
        }
        QCOMPARE(oslo->shownMask(), QStringLiteral("oslo.example"));
        for (KeyCardNew *c : ui.cards())
            QCOMPARE(c->connectButton()->label(), ui.text("disconnect"));
        QCOMPARE(madrid->shownStatus(), ui.text("disconnected"));
        QCOMPARE(madrid->shownStatusColor(), QColor::fromRgba(0xFFFF0000));

        // "disconnect" on another key's card switches to that key.
        click(madrid->connectButton());
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().currentKey(), ui.store().vpnKeys()[1], 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::connect, 30000);
        QVERIFY(states.states().contains(ConnectionProviderState::reconnecting));
        QCOMPARE(madrid->flagButton()->imagePath(), QStringLiteral("assets/flags_circle/Spain.webp"));
        QTRY_COMPARE(madrid->shownStatusColor(), QColor::fromRgba(0xFF2FFF82));
        QCOMPARE(oslo->shownStatus(), ui.text("disconnected"));
        QCOMPARE(oslo->shownStatusColor(), QColor::fromRgba(0xFFFF0000));

        click(madrid->connectButton());
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::disconnect, 20000);
        QCOMPARE(madrid->shownStatus(), ui.text("disconnected"));
        for (KeyCardNew *c : ui.cards())
            QCOMPARE(c->connectButton()->label(), ui.text("connect"));
        QCOMPARE(ui.nav().depth(), 1); // no error on the way
    }

    // A core that fails gives one error dialog, whatever the number of cards.
    void connectFailureGivesOneDialog()
    {
        installFatalXray();
        KeyWindow ui;
        for (const char *title : {"A", "B", "C"})
            ui.store().addKey(keyOf(QLatin1String(title), {vlessLink(QStringLiteral("Norway"), m_servers->fast)}));
        QCOMPARE(ui.cards().size(), 3);
        QTRY_VERIFY(ui.card(2)->isSubscribed());
        click(ui.card(1)->connectButton());
        QTRY_COMPARE_WITH_TIMEOUT(ui.nav().depth(), 2, 30000);
        QCOMPARE(ui.top()->objectName(), QStringLiteral("errorDialog"));
        QVERIFY2(ui.topMessage().startsWith(QStringLiteral("Xray error: ")), qPrintable(ui.topMessage()));
        QVERIFY(ui.topMessage().contains(QStringLiteral("FATAL test")));
        QVERIFY(!ui.connection().errorText());
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::disconnect, 20000);
        // Later notifications bring no second dialog.
        ui.connection().refreshNow();
        QTest::qWait(300);
        QCOMPARE(ui.nav().depth(), 2);
        click(ui.dialogButton(0)); // "OK"
        QTRY_COMPARE(ui.nav().depth(), 1);
    }

    // An error noted before the cards listen is shown at drawing time, once.
    void errorBeforeSubscriptionIsShownOnce()
    {
        KeyWindow ui;
        // Set while there are no cards, so no listener hears of it and the text has to be picked
        // up later.
        TestPeer::setError(ui.connection(), QStringLiteral("Start xray failed: test"));
        // No card yet: the text waits.
        QCOMPARE(ui.nav().depth(), 1);
        QVERIFY(ui.connection().errorText());
        for (const char *title : {"A", "B", "C"})
            ui.store().addKey(keyOf(QLatin1String(title), {vlessLink(QStringLiteral("Norway"), m_servers->fast)}));
        // The three cards are drawn with the same text waiting. The first to take it opens the
        // dialog, so the depth becomes 2 and not 4.
        QTRY_COMPARE(ui.nav().depth(), 2);
        QCOMPARE(ui.topMessage(), QStringLiteral("Start xray failed: test"));
        // The check is repeated once the last card listens as well, because the start of listening
        // could have shown the text a second time.
        QTRY_VERIFY(ui.card(2)->isSubscribed());
        QTest::qWait(100);
        QCOMPARE(ui.nav().depth(), 2);
    }

    // Refresh of a subscription key against the mirrors.
    void refresh_data()
    {
        QTest::addColumn<bool>("connectThisKey");
        QTest::addColumn<QString>("outcome"); // "list", "failure", "timeout"
        QTest::newRow("connected key takes up the new list") << true << "list";
        QTest::newRow("another key is only saved") << false << "list";
        QTest::newRow("mirrors fail") << true << "failure";
        QTest::newRow("time-out") << false << "timeout";
    }
    void refresh()
    {
        QFETCH(bool, connectThisKey);
        QFETCH(QString, outcome);
        KeyWindow ui(KeyCardNew::Limits{.refresh = 1500ms});
        ui.store().addKey(keyOf(QStringLiteral("Plain"), {vlessLink(QStringLiteral("Norway"), m_servers->fast)}));
        ui.store().addKey(keyOf(QStringLiteral("Subscribed"), {vlessLink(QStringLiteral("Norway 1"), m_servers->fast)},
                                serviceLink(QStringLiteral("abc"))));
        const VpnKeyPtr key = ui.store().vpnKeys()[1];
        const VpnKeyPtr connected = connectThisKey ? key : ui.store().vpnKeys()[0];
        KeyCardNew *card = ui.card(1);
        QVERIFY(!card->refreshButton()->isHidden());
        QVERIFY(ui.card(0)->refreshButton()->isHidden());

        ui.connection().connect(connected);
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::connect, 30000);
        const QStringList newList{vlessLink(QStringLiteral("Spain 1"), m_servers->slow),
                                  vlessLink(QStringLiteral("Chile 2"), m_servers->fast)};
        if (outcome == QLatin1String("list")) {
            scriptSubscription(QStringLiteral("abc"), newList, 600);
        } else if (outcome == QLatin1String("failure")) {
            for (const QString &host : m_service->subscriptionHosts())
                m_service->script(host, "GET", QStringLiteral("/sub/abc"), fake::Reply::json(404, "{}"));
        } else {
            for (const QString &host : m_service->subscriptionHosts())
                m_service->setSilent(host, true);
        }
        const QStringList oldTitles = titlesOf(key);
        StateRecorder states(ui.connection());

        click(card->refreshButton());
        QVERIFY(card->isUpdating());
        QVERIFY(card->refreshButton()->showsSpinner());
        QVERIFY(card->refreshButton()->isPadded());
        // The connect button does nothing meanwhile.
        click(card->connectButton());
        QTest::qWait(50);
        QCOMPARE(ui.connection().state(), ConnectionProviderState::connect);
        QCOMPARE(ui.connection().currentKey(), connected);

        QTRY_VERIFY_WITH_TIMEOUT(!card->isUpdating(), 20000);
        QVERIFY(!card->refreshButton()->showsSpinner());
        QCOMPARE(ui.store().vpnKeys()[1], key); // the record itself
        if (outcome == QLatin1String("list")) {
            QCOMPARE(titlesOf(key), (QStringList{QStringLiteral("Spain 1"), QStringLiteral("Chile 2")}));
            QCOMPARE(key->subscriptionLink, serviceLink(QStringLiteral("abc")));
            QCOMPARE(key->title, QStringLiteral("Subscribed"));
            // Saved (the store writes on the event loop).
            QTRY_VERIFY(ui.states.preferences()
                            .getString(VpnKeysProvider::kStorageKey)
                            .value_or(QString())
                            .contains(QStringLiteral("Chile 2")));
            QCOMPARE(ui.nav().depth(), 1);
            if (connectThisKey) {
                QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::connect, 30000);
                QVERIFY(states.states().contains(ConnectionProviderState::reconnecting));
                QCOMPARE(ui.connection().currentKey(), key);
                // The running core serves the new list.
                QFile config(QStringLiteral("lib_win/xrayconfig.json"));
                QVERIFY(config.open(QIODevice::ReadOnly));
                QCOMPARE(config.readAll().count("\"protocol\":\"vless\""), 2);
            } else {
                QTest::qWait(300);
                QCOMPARE(states.states(), QList<ConnectionProviderState>{ConnectionProviderState::connect});
            }
        } else {
            QTRY_COMPARE(ui.nav().depth(), 2);
            QCOMPARE(ui.top()->objectName(), QStringLiteral("errorDialog"));
            QCOMPARE(ui.topMessage(), ui.text("notUpdateAccessKey"));
            QCOMPARE(titlesOf(key), oldTitles);
            QCOMPARE(states.states(), QList<ConnectionProviderState>{ConnectionProviderState::connect});
            QCOMPARE(ui.connection().currentKey(), connected);
        }
        ui.connection().disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::disconnect, 20000);
    }

    // A subscription key that the service did not issue asks before each
    // connect; "buyKey" and a tap outside leave the state as it was.
    void foreignSubscriptionAsks()
    {
        UrlCatcher urls;
        KeyWindow ui;
        ui.store().addKey(keyOf(QStringLiteral("Foreign"), {vlessLink(QStringLiteral("Norway"), m_servers->fast)},
                                QStringLiteral("https://other.example/sub")));
        ui.store().addKey(keyOf(QStringLiteral("Own"), {vlessLink(QStringLiteral("Norway"), m_servers->fast)},
                                serviceLink(QStringLiteral("own"))));
        KeyCardNew *card = ui.card(0);

        click(card->connectButton());
        QTRY_COMPARE(ui.nav().depth(), 2);
        QCOMPARE(ui.top()->objectName(), QStringLiteral("alienKeyDialog"));
        QCOMPARE(ui.topMessage(), ui.text("alienKeyDescr"));
        QCOMPARE(ui.dialogButton(1)->label(), ui.text("riskDataButton"));
        ui.tapVeil();
        QTRY_COMPARE(ui.nav().depth(), 1);
        QTest::qWait(50);
        QCOMPARE(ui.connection().state(), ConnectionProviderState::disconnect);

        click(card->connectButton());
        QTRY_COMPARE(ui.nav().depth(), 2);
        QCOMPARE(ui.dialogButton(0)->label(), ui.text("buyKey"));
        click(ui.dialogButton(0));
        QTRY_COMPARE(ui.nav().depth(), 1);
        QTRY_COMPARE(urls.urls.size(), 1);
        QCOMPARE(urls.urls.first(), QUrl(ui.states.links().buyLink()));
        QCOMPARE(ui.connection().state(), ConnectionProviderState::disconnect);

        // The service's own subscription is not questioned.
        click(ui.card(1)->connectButton());
        QCOMPARE(ui.nav().depth(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::connect, 30000);
        QCOMPARE(ui.connection().currentKey(), ui.store().vpnKeys()[1]);

        // Switching to the foreign key asks again; going on switches.
        click(card->connectButton());
        QTRY_COMPARE(ui.nav().depth(), 2);
        click(ui.dialogButton(1));
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().currentKey(), ui.store().vpnKeys()[0], 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::connect, 30000);
        click(card->connectButton());
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::disconnect, 20000);
    }

    // The flag button: the notice while not connected, nothing for another
    // key, the picker (focus removed) for the connected key.
    void flagButton()
    {
        KeyWindow ui;
        ui.store().addKey(keyOf(QStringLiteral("A"), {vlessLink(QStringLiteral("Norway"), m_servers->fast)}));
        ui.store().addKey(keyOf(QStringLiteral("B"), {vlessLink(QStringLiteral("Spain"), m_servers->fast)}));
        click(ui.card(0)->flagButton());
        QTRY_COMPARE(ui.nav().depth(), 2);
        QCOMPARE(ui.top()->objectName(), QStringLiteral("informDialog"));
        QCOMPARE(ui.topMessage(), ui.text("locationDialogWithoutConnection"));
        QCOMPARE(ui.dialogButton(0)->label(), QStringLiteral("OK"));
        click(ui.dialogButton(0));
        QTRY_COMPARE(ui.nav().depth(), 1);

        TestPeer::setConnection(ui.connection(), ConnectionProviderState::connect, ui.store().vpnKeys()[0]);
        // Card B belongs to a key that is not the connected one; its button opens neither the
        // notice nor the picker.
        click(ui.card(1)->flagButton());
        QTest::qWait(50);
        QCOMPARE(ui.nav().depth(), 1);

        // Hovering gives the button focus, and Space then presses it, so this is the keyboard's
        // way to the picker.
        hover(ui.card(0)->flagButton());
        QVERIFY(ui.card(0)->flagButton()->hasFocus());
        QTest::keyClick(ui.card(0)->flagButton(), Qt::Key_Space);
        // The focus has to be gone as soon as the key press is handled. A button that kept it
        // under the open picker would take the next Space as well.
        QVERIFY(!ui.card(0)->flagButton()->hasFocus());
        QTRY_COMPARE(ui.nav().depth(), 2);
        QCOMPARE(ui.top()->objectName(), QStringLiteral("changeLocationDialog"));
        // Not closed by a tap outside.
        ui.tapVeil();
        QTest::qWait(50);
        QCOMPARE(ui.nav().depth(), 2);
        // The picker stays after a tap outside, so the test removes it through the navigator.
        ui.nav().pop();
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::disconnect);
    }

    // The status rules, for every arrangement of the balancer's fields.
    void statusRules_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("withLocation");
        QTest::addColumn<int>("current");   // index of the pinned entry, -1 none
        QTest::addColumn<int>("automatic"); // index of the balancer's pick, -1 none
        // Whether the connection was found to work. For a connected key it decides between green
        // and amber and has no part in the address or the flag.
        QTest::addColumn<bool>("working");
        QTest::addColumn<QString>("status"); // "#n": address of entry n; else a catalogue key
        QTest::addColumn<QString>("flag");   // "#n": flag of entry n; else a path
        QTest::addColumn<QString>("mask");   // "#n": sni of entry n; else the text
        QTest::addColumn<QColor>("color");
        const QColor green = QColor::fromRgba(0xFF2FFF82), amber = QColor::fromRgba(0xFFFFBB00);
        const QString dash = QStringLiteral("\u2014"), notFound = QStringLiteral("assets/flags_circle/notfound.webp"),
                      world = QStringLiteral("assets/world_disabled.png");
        // A single entry needs no pick for its address and flag. The mask does wait for the
        // balancer, so it stays a dash here.
        QTest::newRow("one entry, balancer silent") << 1 << true << -1 << -1 << true << "#0"
                                                    << "#0" << dash << green;
        QTest::newRow("one entry without location") << 1 << false << -1 << 0 << false << "#0" << notFound << "#0" << amber;
        // The pinned entry 2 wins over the balancer's pick 1 in the address, the flag and the
        // mask.
        QTest::newRow("pinned entry") << 3 << true << 2 << 1 << true << "#2"
                                      << "#2"
                                      << "#2" << green;
        // With several entries an unknown location gives the world picture, whereas the single
        // entry above gives "notfound".
        QTest::newRow("pinned entry without location") << 3 << false << 1 << -1 << true << "#1" << world << "#1" << green;
        QTest::newRow("automatic pick") << 3 << true << -1 << 1 << true << "#1"
                                        << "#1"
                                        << "#1" << green;
        QTest::newRow("automatic pick without location") << 3 << false << -1 << 0 << true << "#0" << world << "#0" << green;
        // With several entries and no pick there is no address to show, so the status is a text
        // from the catalogue.
        QTest::newRow("nothing picked") << 3 << true << -1 << -1 << false << "serversNotAvailable" << notFound << dash << amber;
    }
    void statusRules()
    {
        QFETCH(int, entries);
        QFETCH(bool, withLocation);
        QFETCH(int, current);
        QFETCH(int, automatic);
        QFETCH(bool, working);
        QFETCH(QString, status);
        QFETCH(QString, flag);
        QFETCH(QString, mask);
        QFETCH(QColor, color);
        KeyWindow ui;
        const QStringList countries{QStringLiteral("Norway"), QStringLiteral("Spain"), QStringLiteral("Chile")};
        QStringList links;
        for (int i = 0; i < entries; ++i)
            links << QStringLiteral("vless://%1@10.0.0.%2:443?security=tls&sni=sni%2.example&type=tcp#%3")
                         .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                         .arg(i + 1)
                         .arg(withLocation ? countries[i] : QStringLiteral("Server %1").arg(i));
        // Stands at index 0 and is connected first, to see how the tested card looks while another
        // key is in use.
        ui.store().addKey(keyOf(QStringLiteral("Other"), {links.first()}));
        ui.store().addKey(keyOf(QStringLiteral("Key"), links));
        const VpnKeyPtr key = ui.store().vpnKeys()[1];
        // The rows use indexes into this list, so each link must have become an entry before they
        // are applied.
        QCOMPARE(int(key->vlessStatics.size()), entries);
        // Both picks point into the key's own list, and -1 leaves them unset. They are put on the
        // record before the state is set, since setting it makes the card read them.
        if (current >= 0)
            key->currentVlessStatic = key->vlessStatics[size_t(current)];
        if (automatic >= 0)
            key->autoVlessStatic = key->vlessStatics[size_t(automatic)];
        // "#2" becomes entry 2 with the given field read from it; other text is returned
        // unchanged. The field is read for "#n" values alone, so rows without a location must name
        // a path for the flag: the location is dereferenced without a check.
        const auto expand = [&](const QString &v, auto field) {
            return v.startsWith(QLatin1Char('#')) ? field(*key->vlessStatics[size_t(v.mid(1).toInt())]) : v;
        };
        KeyCardNew *card = ui.card(1);

        // Another key connected: this card reads as disconnected.
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::connect, ui.store().vpnKeys()[0], working);
        QCOMPARE(card->shownStatus(), ui.text("disconnected"));
        QCOMPARE(card->shownStatusColor(), QColor::fromRgba(0xFFFF0000));
        QCOMPARE(card->flagButton()->imagePath(), QStringLiteral("assets/world_disabled.png"));
        QCOMPARE(card->shownMask(), QStringLiteral("\u2014"));
        // Connecting this key is still red.
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::connecting, key, working);
        // The working flag is passed here as well, but until the state is "connect" it does not
        // lift the red.
        QCOMPARE(card->shownStatusColor(), QColor::fromRgba(0xFFFF0000));

        TestPeer::setConnection(ui.connection(), ConnectionProviderState::connect, key, working);
        // The status is handled apart from the flag and the mask: its plain text is a catalogue
        // key and has to be looked up in the current language first.
        const QString expectedStatus = status.startsWith(QLatin1Char('#'))
                                           ? expand(status, [](const VlessStaticNew &e) { return e.address; })
                                           : ui.text(status.toLatin1().constData());
        QCOMPARE(card->shownStatus(), expectedStatus);
        QCOMPARE(card->flagButton()->imagePath(),
                 expand(flag, [](const VlessStaticNew &e) { return flagCircleAsset(*e.location); }));
        QCOMPARE(card->shownMask(), expand(mask, [](const VlessStaticNew &e) { return e.sni; }));
        QCOMPARE(card->shownStatusColor(), color);
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::disconnect);
    }

    // A server entry that is missing gives "unknown address" and one debug line.
    void statusFailure()
    {
        KeyWindow ui;
        ui.store().addKey(keyOf(QStringLiteral("Key"), {vlessLink(QStringLiteral("Norway"), m_servers->fast)}));
        const VpnKeyPtr key = ui.store().vpnKeys()[0];
        // Put into the record after the card exists and before the state is set, so the null entry
        // is met when the card draws its connected look.
        key->vlessStatics[0] = nullptr;
        // Created just before the state change, so the messages of the set-up are not captured and
        // the count below belongs to this drawing.
        DebugCapture debug;
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::connect, key);
        QCOMPARE(ui.card(0)->shownStatus(), QStringLiteral("unknown address"));
        QCOMPARE(ui.card(0)->flagButton()->imagePath(), QStringLiteral("assets/flags_circle/notfound.webp"));
        QCOMPARE(DebugCapture::startingWith(QStringLiteral("text error: ")).size(), 1);
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::disconnect);
    }

    // The settings button opens the key's page; the language relabels the card.
    void settingsAndLanguage()
    {
        KeyWindow ui;
        ui.store().addKey(keyOf(QStringLiteral("Key"), {vlessLink(QStringLiteral("Norway"), m_servers->fast)}));
        click(ui.card(0)->settingsButton());
        QTRY_COMPARE(ui.nav().depth(), 2);
        QCOMPARE(ui.top()->objectName(), QStringLiteral("keyPage"));
        ui.nav().pop();
        QTRY_COMPARE(ui.nav().depth(), 1);

        // The tables are told apart by address, so this has to stay a reference; a copy would
        // never equal either table.
        const LocaleTable &current = ui.states.appState().localeCustom().currentLocale();
        const QString before = ui.card(0)->connectButton()->label();
        // Takes the other one of the two languages, so the label has to change whichever was set
        // at the start.
        ui.states.appState().changeLocale(&current == &LocaleCustom::english() ? LocaleCustom::russian()
                                                                               : LocaleCustom::english());
        QVERIFY(ui.card(0)->connectButton()->label() != before);
        // ui.text() already answers in the new language here, so the card must have been
        // relabelled within changeLocale().
        QCOMPARE(ui.card(0)->connectButton()->label(), ui.text("connect"));
        QCOMPARE(ui.card(0)->shownStatus(), ui.text("disconnected"));
    }
};

// The class is declared in a .cpp file, so the moc output included below belongs to it. Without
// that include its meta-object is not defined and the program does not link.
TOVRA_TEST_GUI_MAIN(TstKeyCard)
#include "tst_key_card.moc"
