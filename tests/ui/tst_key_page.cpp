// The add-key page, driven as a user drives it: typing and pasting key texts
// (subscription links answered by the fake service's mirrors), the live
// recognition, the warnings before saving, editing and deleting stored keys,
// and the connected key's guard.

#include "key_screens_support.h"

#include "ui/controls/icon_buttons.h"
#include "ui/pages/key_page.h"
#include "ui/widgets/paste_button.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>

using namespace tovra;
using namespace tovra::test;

namespace {

// The part after "#" is the title by which the tests recognise the link. The two links differ in
// host, port, transport and title, so they count as different servers.
const QString kLinkA = QStringLiteral(
    "vless://0a0a0a0a-1111-4222-8333-444444444444@a.example:443?security=reality&sni=s&pbk=P&sid=1&fp=chrome&type=tcp#Germany 1");
const QString kLinkB =
    QStringLiteral("vless://0b0b0b0b-1111-4222-8333-444444444444@b.example:8443?security=tls&type=ws#Netherlands 2");

} // namespace

class TstKeyPage : public QObject {
    Q_OBJECT

    std::unique_ptr<fake::FakeService> m_service;

    QString serviceLink(const QString &name) const
    {
        return QStringLiteral("https://sub.tovra.test:%1/sub/%2").arg(m_service->subscriptionPort()).arg(name);
    }
    // Leads to the same service and the same scripted answers as serviceLink(), but by an address
    // that is not under an allowed domain. The key is thus equally readable, and just the warning
    // differs.
    QString foreignLink(const QString &name) const
    {
        return QStringLiteral("https://127.0.0.9:%1/sub/%2").arg(m_service->subscriptionPort()).arg(name);
    }
    // The scripts are set for all hosts, so the answer does not depend on the mirror asked. They
    // have to be in place before the link gets into the key field, because recognition starts with
    // the text.
    void scriptSubscription(const QString &name, int status, const QStringList &links, int delayMs = 0)
    {
        fake::Reply r;
        r.status = status;
        r.body = links.join(QLatin1Char('\n')).toUtf8().toBase64();
        r.delayMs = delayMs;
        for (const QString &host : m_service->subscriptionHosts())
            m_service->script(host, "GET", QStringLiteral("/sub/") + name, r);
    }

    static KeyPageNew *openNewKeyPage(KeyWindow &ui)
    {
        click(ui.find(QStringLiteral("addKeyButton")));
        if (ui.nav().depth() != 2)
            return nullptr;
        auto *page = qobject_cast<KeyPageNew *>(ui.top());
        // The title is filled after the first frame.
        if (page)
            (void)QTest::qWaitFor([page] { return !page->titleField()->text().isEmpty(); }, 20000);
        return page;
    }

    // Does not clear the field: the characters go in at the cursor or replace a selection.
    // overlappingRecognitions() uses both. Each character is a change of the text of its own, as
    // with a real keyboard.
    static void typeKey(KeyPageNew *page, const QString &text)
    {
        page->keyField()->setFocus();
        QTest::keyClicks(page->keyField(), text);
    }

    // `n` copies of the first link, one a line, each named after its number.
    static QString numberedLinks(int n)
    {
        QStringList links;
        for (int i = 0; i < n; ++i)
            links << QString(kLinkA).replace(QStringLiteral("#"), QStringLiteral("#%1 ").arg(i));
        return links.join(QLatin1Char('\n'));
    }

    // Goes through the system clipboard and the page's own control. That control is hidden while
    // the key field holds text, so this is meant for an empty field.
    static void pasteKey(KeyPageNew *page, const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        click(page->pasteButton());
    }

private slots:
    void initTestCase()
    {
        m_service = std::make_unique<fake::FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    }

    void init() { freshKeyScreens(*m_service); }

    // The page for a new key: layout, the QR and close buttons, the paste
    // control that comes and goes with the key text.
    void newKeyPage()
    {
        KeyWindow ui;
        KeyPageNew *page = openNewKeyPage(ui);
        QVERIFY(page);
        QCOMPARE(page->titleField()->text(), ui.text("myVpnKey"));
        QVERIFY(page->qrButton() && page->qrButton()->isVisible());
        QCOMPARE(page->qrButton()->imagePath(), QStringLiteral("qr"));
        // The key is not stored yet, so there is nothing to delete. The page of a stored key has
        // it the other way round: a delete button and no QR button.
        QVERIFY(!page->deleteButton());
        QCOMPARE(page->form()->width(), 393 - 30);
        QCOMPARE(page->keyBox()->hint(), ui.text("key"));
        // Transparent means that there is no verdict yet; an empty field is neither right nor
        // wrong.
        QCOMPARE(page->validKeyColor(), QColor(Qt::transparent));

        QVERIFY(page->pasteButton()->isVisible());
        QCOMPARE(page->pasteButton()->size(), QSize(103, 50));
        // The clipboard is filled first, since the control reads it when it is pressed.
        QGuiApplication::clipboard()->setText(kLinkA);
        hover(page->pasteButton());
        QVERIFY(page->pasteButton()->hasFocus());
        QTest::keyClick(page->pasteButton(), Qt::Key_Space);
        QCOMPARE(page->keyField()->text(), kLinkA);
        // The control leaves as soon as there is a text, and it gives up the focus with it, so
        // that a further key press does not go to a hidden widget.
        QVERIFY(!page->pasteButton()->isVisible());
        QVERIFY(!page->pasteButton()->hasFocus());
        QTRY_COMPARE(page->validKeyColor(), QColor::fromRgba(0xFF00BC4B));
        page->keyField()->setFocus();
        page->keyField()->selectAll();
        // Emptying the field by hand has to bring the control back at once; the colour may follow
        // a little later.
        QTest::keyClick(page->keyField(), Qt::Key_Backspace);
        QVERIFY(page->pasteButton()->isVisible());
        QTRY_COMPARE(page->validKeyColor(), QColor(Qt::transparent));

        // Closing saves nothing.
        typeKey(page, kLinkB);
        // Closing is tried with a usable key in the field, when there is something that could have
        // been saved.
        QTRY_VERIFY(page->isValid());
        click(page->closeButton());
        QTRY_COMPARE(ui.nav().depth(), 1);
        QVERIFY(ui.store().vpnKeys().empty());
    }

    // A sentence that holds a subscription link leaves only the link before
    // recognition starts.
    void pastedSentenceLeavesTheLink()
    {
        KeyWindow ui;
        scriptSubscription(QStringLiteral("s1"), 200, {kLinkA, kLinkB});
        KeyPageNew *page = openNewKeyPage(ui);
        pasteKey(page, QStringLiteral("Your key: ") + serviceLink(QStringLiteral("s1")) + QStringLiteral(" — thanks!"));
        // Checked before the event loop runs again, so the cut to the bare link happens within the
        // paste itself.
        QCOMPARE(page->keyField()->text(), serviceLink(QStringLiteral("s1")));
        // A subscription has to be fetched first, so the page is still busy here.
        QVERIFY(page->isValidating());
        QTRY_VERIFY(page->isValid());
        QCOMPARE(titlesOf(page->parsedKey()), (QStringList{QStringLiteral("Germany 1"), QStringLiteral("Netherlands 2")}));
        // The key remembers the link besides the servers it led to; without it a later refresh
        // would have no source.
        QCOMPARE(page->parsedKey()->subscriptionLink, serviceLink(QStringLiteral("s1")));
    }

    // A pasted list far longer than the field: the page keeps all of it and
    // saves every link, while the field holds only the start of it (a line
    // edit that lays out millions of characters freezes the window).
    void longPasteKeptWhole()
    {
        KeyWindow ui;
        KeyPageNew *page = openNewKeyPage(ui);
        const QString text = numberedLinks(400);
        QVERIFY(text.size() > 40000);
        pasteKey(page, text);
        QCOMPARE(page->keyText(), text);
        QVERIFY(page->keyField()->text().size() <= LongTextField::kShownLength);
        QVERIFY(text.startsWith(page->keyField()->text()));
        QCOMPARE(page->keyField()->cursorPosition(), 0); // shown from its start
        QVERIFY(!page->pasteButton()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(page->isValid(), 20000);
        QCOMPARE(int(page->parsedKey()->vlessStatics.size()), 400);

        click(page->saveButton());
        QTRY_COMPARE(ui.nav().depth(), 3);
        click(ui.dialogButton(1)); // "continue"
        QTRY_COMPARE(ui.nav().depth(), 1);
        QCOMPARE(int(ui.store().vpnKeys().size()), 1);
        const VpnKeyPtr stored = ui.store().vpnKeys()[0];
        QCOMPARE(int(stored->vlessStatics.size()), 400);
        QVERIFY(titlesOf(stored).contains(QStringLiteral("Germany 399")));
    }

    // Editing a text longer than the field: an edit of the start keeps the
    // rest, the whole start selected stands for the whole text (copy,
    // replace), and the paste key brings a long text in whole.
    void editingALongText()
    {
        KeyWindow ui;
        KeyPageNew *page = openNewKeyPage(ui);
        const QString text = numberedLinks(100);
        QVERIFY(text.size() > 2 * LongTextField::kShownLength);
        QGuiApplication::clipboard()->setText(text);
        LongTextField *field = page->keyField();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(page->keyText(), text);
        QVERIFY(field->text().size() <= LongTextField::kShownLength);
        QTRY_VERIFY_WITH_TIMEOUT(page->isValid(), 20000);

        // A character typed at the start goes before the whole text; deleting
        // it gives the text back; both are recognised anew.
        const VpnKeyPtr first = page->parsedKey();
        field->home(false);
        QTest::keyClick(field, Qt::Key_X);
        QCOMPARE(page->keyText(), QStringLiteral("x") + text);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isValidating(), 20000);
        QVERIFY(page->parsedKey() != first);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(page->keyText(), text);
        QTRY_VERIFY_WITH_TIMEOUT(page->isValid(), 20000);
        QCOMPARE(int(page->parsedKey()->vlessStatics.size()), 100);

        // All selected: a copy takes the whole text, typing replaces it.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QTest::keyClicks(field, QStringLiteral("y"));
        QCOMPARE(page->keyText(), QStringLiteral("y"));
        QCOMPARE(field->text(), QStringLiteral("y"));
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(page->keyText(), QString());
        QVERIFY(page->pasteButton()->isVisible());
    }

    // Typing while a subscription is fetched: the icon stays transparent and
    // "save" spins until the final text is recognised; the late answer for the
    // earlier text is dropped.
    void overlappingRecognitions()
    {
        KeyWindow ui;
        scriptSubscription(QStringLiteral("slow"), 200, {kLinkA}, 1500);
        scriptSubscription(QStringLiteral("slowx"), 200, {kLinkA, kLinkB}, 400);
        KeyPageNew *page = openNewKeyPage(ui);
        pasteKey(page, serviceLink(QStringLiteral("slow")));
        QVERIFY(page->isValidating());
        QCOMPARE(page->validKeyColor(), QColor(Qt::transparent));
        QVERIFY(page->saveButton()->isLoading());
        // The first text's request is on its way when the second text comes.
        QTRY_VERIFY_WITH_TIMEOUT(!m_service->requests().isEmpty(), 20000);
        typeKey(page, QStringLiteral("x"));
        QCOMPARE(page->keyField()->text(), serviceLink(QStringLiteral("slowx")));
        QVERIFY(page->isValidating());
        QVERIFY(page->saveButton()->isLoading());
        QCOMPARE(page->validKeyColor(), QColor(Qt::transparent));
        // Clicking the spinning "save" does nothing.
        click(page->saveButton());
        QTRY_VERIFY_WITH_TIMEOUT(!page->isValidating(), 20000);
        QCOMPARE(titlesOf(page->parsedKey()).size(), 2);
        QCOMPARE(page->validKeyColor(), QColor::fromRgba(0xFF00BC4B));
        QVERIFY(!page->saveButton()->isLoading());
        // The first text's answer arrives later and changes nothing.
        QTest::qWait(1500);
        QCOMPARE(titlesOf(page->parsedKey()).size(), 2);
        QVERIFY(page->isValid());
        QVERIFY(ui.store().vpnKeys().empty());

        // An unusable text turns the icon red and "save" does nothing.
        page->keyField()->selectAll();
        typeKey(page, QStringLiteral("not a key"));
        QTRY_COMPARE(page->validKeyColor(), QColor::fromRgba(0xFFFF0000));
        click(page->saveButton());
        QTest::qWait(50);
        QCOMPARE(ui.nav().depth(), 2);
    }

    // The questions before saving, by the kind of key text.
    void saveAsks_data()
    {
        QTest::addColumn<QString>("kind");   // "links", "service", "foreign"
        QTest::addColumn<QString>("dialog"); // the warning's object name; empty: no question
        QTest::addColumn<int>("answer");     // 1: go on, 0: "buyKey", -1: tap outside
        QTest::newRow("VLESS link, go on") << "links"
                                           << "alienKeyDialogBase64" << 1;
        QTest::newRow("VLESS link, buy a key") << "links"
                                               << "alienKeyDialogBase64" << 0;
        QTest::newRow("service subscription") << "service"
                                              << "" << 1;
        QTest::newRow("foreign subscription, go on") << "foreign"
                                                     << "alienKeyDialog" << 1;
        QTest::newRow("foreign subscription, tap outside") << "foreign"
                                                           << "alienKeyDialog" << -1;
    }
    void saveAsks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, dialog);
        QFETCH(int, answer);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "onUrl");
        KeyWindow ui;
        scriptSubscription(QStringLiteral("k"), 200, {kLinkA});
        QString text = kLinkA;
        if (kind == QLatin1String("service"))
            text = serviceLink(QStringLiteral("k"));
        else if (kind == QLatin1String("foreign"))
            text = foreignLink(QStringLiteral("k"));
        KeyPageNew *page = openNewKeyPage(ui);
        page->titleField()->clear();
        page->titleField()->setFocus();
        QTest::keyClicks(page->titleField(), QStringLiteral("Work"));
        typeKey(page, text);
        QTRY_VERIFY_WITH_TIMEOUT(page->isValid(), 20000);
        click(page->saveButton());
        if (!dialog.isEmpty()) {
            QTRY_COMPARE(ui.nav().depth(), 3);
            QCOMPARE(ui.top()->objectName(), dialog);
            const bool base64 = dialog.endsWith(QLatin1String("Base64"));
            QCOMPARE(ui.topMessage(), ui.text(base64 ? "base64KeyDescr" : "alienKeyDescr"));
            QCOMPARE(ui.dialogButton(1)->label(), ui.text(base64 ? "continue" : "riskDataButton"));
            if (answer == -1)
                ui.tapVeil();
            else
                click(ui.dialogButton(answer == 1 ? 1 : 0));
        }
        if (answer == 1) {
            QTRY_COMPARE(ui.nav().depth(), 1);
            QCOMPARE(int(ui.store().vpnKeys().size()), 1);
            const VpnKeyPtr stored = ui.store().vpnKeys()[0];
            QCOMPARE(stored->title, QStringLiteral("Work"));
            QCOMPARE(stored->subscriptionLink.has_value(), kind != QLatin1String("links"));
            QCOMPARE(ui.cards().size(), 1);
            QCOMPARE(ui.card(0)->shownTitle(), QStringLiteral("Work"));
        } else {
            QTRY_COMPARE(ui.nav().depth(), 2);
            QTest::qWait(50);
            QCOMPARE(ui.top(), page);
            QVERIFY(ui.store().vpnKeys().empty());
            QCOMPARE(m_urls.size(), answer == 0 ? 1 : 0);
            if (answer == 0)
                QCOMPARE(m_urls.first(), QUrl(ui.states.links().buyLink()));
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        m_urls.clear();
    }

    // A subscription link that is already stored: the page closes and nothing is added.
    void duplicateSubscriptionClosesSilently()
    {
        KeyWindow ui;
        scriptSubscription(QStringLiteral("dup"), 200, {kLinkA});
        ui.store().addKey(keyOf(QStringLiteral("Stored"), {kLinkA}, serviceLink(QStringLiteral("dup"))));
        KeyPageNew *page = openNewKeyPage(ui);
        typeKey(page, serviceLink(QStringLiteral("dup")));
        QTRY_VERIFY_WITH_TIMEOUT(page->isValid(), 20000);
        click(page->saveButton());
        QTRY_COMPARE(ui.nav().depth(), 1);
        QCOMPARE(int(ui.store().vpnKeys().size()), 1);
    }

    // Empty fields at saving time are marked "*required"; focus clears the mark.
    void requiredFields()
    {
        KeyWindow ui;
        KeyPageNew *page = openNewKeyPage(ui);
        typeKey(page, kLinkA);
        // The key has to be usable, so that the empty title is the one thing that stops the
        // saving.
        QTRY_VERIFY(page->isValid());
        page->titleField()->clear();
        // The focus is moved off the title first, because a title with focus would not keep the
        // mark.
        page->keyField()->setFocus();
        click(page->saveButton());
        // The mark takes the place of the usual hint of the box and turns it red; the page stays
        // open.
        QCOMPARE(page->titleBox()->hint(), QStringLiteral("*required"));
        QCOMPARE(page->titleBox()->hintColor(), QColor::fromRgba(0xFFFF0000));
        QCOMPARE(ui.nav().depth(), 2);
        page->titleField()->setFocus();
        QCOMPARE(page->titleBox()->hint(), ui.text("keyTitle"));
        QCOMPARE(page->titleBox()->hintColor(), QColor::fromRgba(0xFF7E7E7E));
        // Typing restores it too.
        page->keyField()->setFocus();
        click(page->saveButton());
        QCOMPARE(page->titleBox()->hint(), QStringLiteral("*required"));
        // The focus is still in the key field, and the key events are sent straight to the title.
        // The mark is thus cleared by the new text and not by the focus.
        QTest::keyClicks(page->titleField(), QStringLiteral("T"));
        QCOMPARE(page->titleBox()->hint(), ui.text("keyTitle"));

        // At most 256 characters in the title.
        page->titleField()->clear();
        // 300 characters are typed and the last 44 are dropped.
        QTest::keyClicks(page->titleField(), QString(300, QLatin1Char('w')));
        QCOMPARE(page->titleField()->text().size(), 256);
    }

    // The boxes take focus by themselves; Enter hands it to the field after
    // 100 ms, Enter in the field hands it back.
    void boxesAndKeyboard()
    {
        KeyWindow ui;
        KeyPageNew *page = openNewKeyPage(ui);
        // The box and the field inside it are separate stops for the keyboard, and the box is
        // entered first.
        page->titleBox()->setFocus(Qt::TabFocusReason);
        QVERIFY(page->titleBox()->isFocused());
        QTest::keyClick(page->titleBox(), Qt::Key_Return);
        // Right after Enter the field does not have the focus yet, which is how the delay is seen.
        QVERIFY(!page->titleField()->hasFocus());
        QTRY_VERIFY(page->titleField()->hasFocus());
        QTest::keyClick(page->titleField(), Qt::Key_Return);
        QVERIFY(page->titleBox()->hasFocus());
        // Tab walks from box to box.
        QTest::keyClick(page->titleBox(), Qt::Key_Tab);
        // Both boxes are checked, so that the focus frame is shown by one of them at a time.
        QVERIFY(!page->titleBox()->isFocused());
        QVERIFY(page->keyBox()->hasFocus());
        QVERIFY(page->keyBox()->isFocused());
    }

    // Editing keeps the id and the card's place; the stored text is shown.
    void editingKeepsIdAndPlace()
    {
        KeyWindow ui;
        // The three keys hold the same links, so neither the links nor the servers could tell
        // which record is edited; the id does.
        for (const char *title : {"One", "Two", "Three"})
            ui.store().addKey(keyOf(QLatin1String(title), {kLinkA, kLinkB}));
        const VpnKeyPtr before = ui.store().vpnKeys()[1];
        KeyCardNew *card = ui.card(1);
        click(card->settingsButton());
        QTRY_COMPARE(ui.nav().depth(), 2);
        auto *page = qobject_cast<KeyPageNew *>(ui.top());
        QVERIFY(page);
        QVERIFY(!page->qrButton());
        QVERIFY(page->deleteButton());
        QCOMPARE(page->deleteButton()->width(), 120);
        QTRY_COMPARE(page->titleField()->text(), QStringLiteral("Two"));
        // A key without a subscription link shows its servers packed into one base64 text, which
        // the page can recognise again.
        QCOMPARE(page->keyField()->text(), VpnKeyNew::collectVlessStaticsToBase64(*before));
        QTRY_VERIFY(page->isValid());
        // The recognised key takes over the id of the edited one. With a new id the saving could
        // not find the record to replace.
        QCOMPARE(page->parsedKey()->id, before->id);

        page->titleField()->selectAll();
        page->titleField()->setFocus();
        QTest::keyClicks(page->titleField(), QStringLiteral("Renamed"));
        click(page->saveButton());
        QTRY_COMPARE(ui.nav().depth(), 3);
        // The text is still a list of links without a subscription, so the warning comes for a
        // mere change of title too.
        QCOMPARE(ui.top()->objectName(), QStringLiteral("alienKeyDialogBase64"));
        click(ui.dialogButton(1));
        QTRY_COMPARE(ui.nav().depth(), 1);
        QCOMPARE(int(ui.store().vpnKeys().size()), 3);
        QCOMPARE(ui.store().vpnKeys()[1]->id, before->id);
        QCOMPARE(ui.store().vpnKeys()[1]->title, QStringLiteral("Renamed"));
        // The same widget at the same index: the card was updated and not built anew.
        QCOMPARE(ui.card(1), card);
        QCOMPARE(card->shownTitle(), QStringLiteral("Renamed"));
    }

    // Deleting asks with the delete dialog and returns to the main window.
    void deleting()
    {
        KeyWindow ui;
        ui.store().addKey(keyOf(QStringLiteral("One"), {kLinkA}));
        ui.store().addKey(keyOf(QStringLiteral("Two"), {kLinkB}));
        click(ui.card(0)->settingsButton());
        QTRY_COMPARE(ui.nav().depth(), 2);
        auto *page = qobject_cast<KeyPageNew *>(ui.top());
        click(page->deleteButton());
        QTRY_COMPARE(ui.nav().depth(), 3);
        QCOMPARE(ui.top()->objectName(), QStringLiteral("deleteKeyDialog"));
        // Keeping the key leads back to its page, and the store is as before.
        click(ui.dialogButton(1)); // "noDelete"
        QTRY_COMPARE(ui.nav().depth(), 2);
        QCOMPARE(int(ui.store().vpnKeys().size()), 2);
        // Asked a second time on the same page, so a refusal does not use up the button.
        click(page->deleteButton());
        QTRY_COMPARE(ui.nav().depth(), 3);
        click(ui.dialogButton(0)); // "yesDelete"
        // The dialog and the page close together, since the page's key no longer exists.
        QTRY_COMPARE(ui.nav().depth(), 1);
        QCOMPARE(int(ui.store().vpnKeys().size()), 1);
        QCOMPARE(ui.store().vpnKeys()[0]->title, QStringLiteral("Two"));
        QCOMPARE(ui.cards().size(), 1);
    }

    // Saving or deleting the connected key first asks to disconnect.
    void connectedKeyAsks_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<bool>("disconnect");
        QTest::newRow("save, notDisconnect") << false << false;
        QTest::newRow("save, disconnect") << false << true;
        QTest::newRow("delete, notDisconnect") << true << false;
        QTest::newRow("delete, disconnect") << true << true;
    }
    void connectedKeyAsks()
    {
        QFETCH(bool, deleting);
        QFETCH(bool, disconnect);
        KeyWindow ui;
        scriptSubscription(QStringLiteral("c"), 200, {kLinkA});
        ui.store().addKey(keyOf(QStringLiteral("Connected"), {kLinkA}, serviceLink(QStringLiteral("c"))));
        const VpnKeyPtr key = ui.store().vpnKeys()[0];
        TestPeer::setConnection(ui.connection(), ConnectionProviderState::connect, key);
        click(ui.card(0)->settingsButton());
        QTRY_COMPARE(ui.nav().depth(), 2);
        auto *page = qobject_cast<KeyPageNew *>(ui.top());
        QTRY_VERIFY_WITH_TIMEOUT(page->isValid(), 20000);
        click(deleting ? page->deleteButton() : page->saveButton());
        QTRY_COMPARE(ui.nav().depth(), 3);
        QCOMPARE(ui.top()->objectName(), QStringLiteral("changeConnectedKeyDialog"));
        click(ui.dialogButton(disconnect ? 0 : 1));
        if (!disconnect) {
            QTRY_COMPARE(ui.nav().depth(), 2);
            QTest::qWait(50);
            QCOMPARE(ui.top(), page);
            QCOMPARE(ui.connection().state(), ConnectionProviderState::connect);
            QCOMPARE(ui.store().vpnKeys()[0], key);
            TestPeer::setConnection(ui.connection(), ConnectionProviderState::disconnect);
            return;
        }
        QVERIFY(ui.connection().state() != ConnectionProviderState::connect);
        if (deleting) {
            QTRY_COMPARE(ui.nav().depth(), 3);
            QCOMPARE(ui.top()->objectName(), QStringLiteral("deleteKeyDialog"));
            click(ui.dialogButton(0));
            QTRY_COMPARE(ui.nav().depth(), 1);
            QVERIFY(ui.store().vpnKeys().empty());
        } else {
            // A service subscription: no further question.
            QTRY_COMPARE(ui.nav().depth(), 1);
            QCOMPARE(ui.store().vpnKeys()[0]->id, key->id);
            QVERIFY(ui.store().vpnKeys()[0] != key);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ui.connection().state(), ConnectionProviderState::disconnect, 20000);
    }

    // The rows stand on both sides of each limit. A tall window gets 210 from a height of 700 and
    // 140 below it; a wide one gets 260 from 500 and 140 below. The square one of 600 gets 140, so
    // it is not treated as wide, which would give 260.
    void backgroundImageHeight_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("height");
        QTest::newRow("tall, 752") << QSize(393, 752) << 210;
        QTest::newRow("tall, 700") << QSize(393, 700) << 210;
        QTest::newRow("tall, 699") << QSize(393, 699) << 140;
        QTest::newRow("square, 600") << QSize(600, 600) << 140;
        QTest::newRow("wide, 500") << QSize(900, 500) << 260;
        QTest::newRow("wide, 499") << QSize(900, 499) << 140;
    }
    void backgroundImageHeight()
    {
        QFETCH(QSize, window);
        QFETCH(int, height);
        // A static function of the size alone, so the limits are checked without building a page.
        QCOMPARE(KeyPageNew::backgroundImageHeight(window), height);
    }

public slots:
    // Called by Qt through its name, so it has to stay a public slot with a single QUrl.
    void onUrl(const QUrl &url) { m_urls << url; }

private:
    // Holds the links opened during one row of saveAsks(), which empties it at its end.
    QList<QUrl> m_urls;
};

// As the class is declared in this .cpp file, the moc include below must stay for its slots to be
// found and the program to link.
TOVRA_TEST_GUI_MAIN(TstKeyPage)
#include "tst_key_page.moc"
