// The settings screen, the About tab, the VPN tab's empty state and the
// traffic-masking notice, driven in the real window as a user would.

#include "test_peer.h"
#include "ui_support.h"

#include "state/app_state.h"
#include "backend/app_version_provider.h"
#include "backend/links_provider.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "engine/connection_provider.h"
#include "fake_service.h"
#include "i18n/locale_custom.h"
#include "keys/vpn_keys_provider.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/form_header.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/my_button.h"
#include "ui/controls/my_label.h"
#include "ui/dialogs/alien_key_dialog.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/dialogs/new_version_dialog.h"
#include "ui/dialogs/sni_settings.h"
#include "ui/pages/about_tab.h"
#include "ui/pages/settings_screen.h"
#include "ui/style/text_styles.h"
#include "ui/widgets/my_setting.h"
#include "ui/widgets/settings_section.h"
#include "ui/widgets/without_keys_widget.h"

#include <QDesktopServices>
#include <QLabel>
#include <QSignalSpy>
#include <QUrl>

using namespace tovra;
using namespace tovra::test;

namespace {

// Takes the URLs that the client hands to the system's handler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QList<QUrl> urls;
    // The one URL opened since the last call.
    QString take()
    {
        const QString url = urls.size() == 1 ? urls.first().toString() : QString();
        urls.clear();
        return url;
    }

public slots:
    void open(const QUrl &url) { urls << url; }
};

AppVersion release(const QString &version, bool beta, bool withUrl = true)
{
    AppVersion v;
    v.version = version;
    v.os = QStringLiteral("windows");
    if (withUrl)
        v.downloadUrls = {QStringLiteral("https://update.example/WINDOWS_TovraVPN_") + version + QStringLiteral(".exe")};
    v.isStable = !beta;
    v.isBeta = beta;
    return v;
}

// Answers of the links catalogue: every link "https://<tag>.test/<key>".
QByteArray linksBody(const QString &tag)
{
    QByteArray body = "{";
    for (const QString &k : LinksProvider::keys())
        body += "\"" + k.toUtf8() + "\":\"https://" + tag.toUtf8() + ".test/" + k.toUtf8() + "\",";
    body.chop(1);
    return body + "}";
}

SettingsScreen *openSettings(UiWindow &ui)
{
    click(ui.find(QStringLiteral("settingsButton")));
    return qobject_cast<SettingsScreen *>(ui.top());
}

// Every row shows its whole label.
void verifyRowsWhole(QWidget *screen)
{
    for (MySetting *row : screen->findChildren<MySetting *>())
        if (row->isVisible())
            QVERIFY2(row->width() >= row->sizeHint().width(), qPrintable(row->label()));
}

} // namespace

class TstSettingsScreens : public QObject {
    Q_OBJECT
    std::unique_ptr<fake::FakeService> m_service;

    qsizetype linksRequests() const
    {
        qsizetype n = 0;
        for (const fake::Request &r : m_service->requests(QStringLiteral("admin")))
            n += r.path == fake::FakeService::kLinksPath;
        return n;
    }

private slots:
    void initTestCase() { enterUiInstallationDir(); }
    void init()
    {
        m_service = std::make_unique<fake::FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        windowSettings() = m_service->settings();
        trustExtraCaFiles(windowSettings().extraCaFiles);
        m_service->script(QStringLiteral("admin"), "GET", fake::FakeService::kLinksPath,
                          fake::Reply::json(200, linksBody(QStringLiteral("first"))));
    }
    void cleanup() { m_service.reset(); }

    void languageRelabelsEveryScreenAtOnce()
    {
        UiWindow ui;
        ui.states.appState().changeLocale(LocaleCustom::russian());
        SettingsScreen *screen = openSettings(ui);
        QVERIFY(screen);
        QCOMPARE(ui.nav().depth(), 2);
        auto *russian = screen->findChild<MySetting *>(QStringLiteral("languageRussian"));
        auto *english = screen->findChild<MySetting *>(QStringLiteral("languageEnglish"));
        QVERIFY(russian->isSelected() && !english->isSelected());
        QCOMPARE(screen->languageSection()->title(), QStringLiteral("Язык"));
        verifyRowsWhole(screen);

        click(english);
        // At once, without waiting for the event loop.
        QCOMPARE(screen->languageSection()->title(), QStringLiteral("Language"));
        QCOMPARE(screen->modeSection()->title(), QStringLiteral("Connect mode"));
        QCOMPARE(screen->betaSection()->title(), QStringLiteral("Beta-testing"));
        QCOMPARE(screen->findChild<MySetting *>(QStringLiteral("modeProxy"))->label(), QStringLiteral("System proxy"));
        QCOMPARE(screen->findChild<MySetting *>(QStringLiteral("betaNotReceive"))->label(), QStringLiteral("Not receive"));
        // The languages keep their own names.
        QCOMPARE(russian->label(), QStringLiteral("Русский"));
        QCOMPARE(english->label(), QStringLiteral("English"));
        QVERIFY(english->isSelected() && !russian->isSelected());
        // The About tab under the page too.
        QCOMPARE(ui.find<MyLabel>(QStringLiteral("launcher_faq"))->caption(), QStringLiteral("FAQ"));
        QTRY_COMPARE(ui.states.preferences().readLocale().value_or(QString()), QStringLiteral("English"));
        // Once laid out (before the next frame), every title is whole.
        for (auto *title : screen->findChildren<ElidedLabel *>(QStringLiteral("formHeaderTitle")))
            QTRY_COMPARE(title->shownText(), title->text());
        verifyRowsWhole(screen);

        // The page's close button leaves it.
        click(screen->findChild<QWidget *>(QStringLiteral("settingsClose")));
        QCOMPARE(ui.nav().depth(), 1);
    }

    void modeWhileConnectedIsLeftToTheController()
    {
        UiWindow ui;
        ConnectionProvider &c = ui.states.connection();
        QCOMPARE(c.connectMode(), ConnectMode::vpn);
        auto key = std::make_shared<VpnKeyNew>();
        key->title = QStringLiteral("Home");
        TestPeer::setConnection(c, ConnectionProviderState::connect, key);
        SettingsScreen *screen = openSettings(ui);
        auto *vpn = screen->findChild<MySetting *>(QStringLiteral("modeVpn"));
        auto *proxy = screen->findChild<MySetting *>(QStringLiteral("modeProxy"));
        QVERIFY(vpn->isSelected() && !proxy->isSelected());
        QVERIFY(proxy->isEnabled());

        QSignalSpy changed(&c, &ConnectionProvider::changed);
        click(proxy);
        QVERIFY(proxy->isSelected() && !vpn->isSelected());
        QCOMPARE(c.connectMode(), ConnectMode::proxy);
        QCOMPARE(c.state(), ConnectionProviderState::connect);
        QCOMPARE(c.currentKey(), key);
        QCOMPARE(changed.size(), 1);
        QTRY_COMPARE(ui.states.preferences().readConnectMode(), ConnectMode::proxy);

        // The selected row runs its action again: the controller ignores it.
        click(proxy);
        QCOMPARE(changed.size(), 1);

        // From the keyboard: hover gives the focus, Space activates.
        hover(vpn);
        QVERIFY(vpn->hasFocus());
        QTest::keyClick(vpn, Qt::Key_Space);
        QVERIFY(vpn->isSelected() && !proxy->isSelected());
        QCOMPARE(c.connectMode(), ConnectMode::vpn);
        QCOMPARE(c.state(), ConnectionProviderState::connect);
        unhover(vpn);
        QVERIFY(!vpn->hasFocus());
    }

    void returnShownExactlyWhileReverseToStable_data()
    {
        QTest::addColumn<bool>("currentBeta");
        QTest::addColumn<bool>("hasOld");
        QTest::addColumn<bool>("oldHasUrl");
        QTest::addColumn<bool>("shown");
        QTest::newRow("beta installed, stable offered") << true << true << true << true;
        QTest::newRow("beta installed, stable without URL") << true << true << false << false;
        QTest::newRow("beta installed, nothing offered") << true << false << false << false;
        QTest::newRow("stable installed") << false << true << true << false;
    }
    void returnShownExactlyWhileReverseToStable()
    {
        QFETCH(bool, currentBeta);
        QFETCH(bool, hasOld);
        QFETCH(bool, oldHasUrl);
        QFETCH(bool, shown);
        UiWindow ui;
        AppVersionProvider &v = ui.states.appVersion();
        TestPeer::setReleases(v, std::nullopt, std::nullopt);
        SettingsScreen *screen = openSettings(ui);
        auto *block = screen->findChild<QWidget *>(QStringLiteral("betaReturn"));
        auto *button = screen->findChild<MyButton *>(QStringLiteral("betaReturnButton"));
        QVERIFY(!block->isVisible());

        TestPeer::setReceiveBeta(v, true);
        TestPeer::setReleases(v, release(QStringLiteral("1.5.0-beta"), currentBeta), std::nullopt,
                              hasOld ? std::optional(release(QStringLiteral("1.4.19"), false, oldHasUrl)) : std::nullopt);
        QCOMPARE(v.hasReverseToStable(), shown);
        QCOMPARE(block->isVisible(), shown);
        if (shown) {
            auto *text = screen->findChild<QLabel *>(QStringLiteral("betaReturnText"));
            QCOMPARE(text->text(), ui.states.appState().text(QStringLiteral("betaVersionReturn")));
            QCOMPARE(button->label(), ui.states.appState().text(QStringLiteral("return")));
            // The whole notice and the button fit in the section.
            QTRY_VERIFY(text->height() >= text->heightForWidth(text->width()));
            QWidget *section = screen->betaSection();
            QTRY_VERIFY(button->mapTo(section, QPoint(0, button->height())).y() <= section->height());
        }

        // Turning the beta choice off changes the selection, not the way back.
        auto *notReceive = screen->findChild<MySetting *>(QStringLiteral("betaNotReceive"));
        click(notReceive);
        QVERIFY(notReceive->isSelected());
        QVERIFY(!screen->findChild<MySetting *>(QStringLiteral("betaReceive"))->isSelected());
        QVERIFY(!v.isReceiveBeta());
        QCOMPARE(block->isVisible(), shown);

        // A later check without records takes it away.
        TestPeer::setReleases(v, std::nullopt, std::nullopt);
        QVERIFY(!block->isVisible());
    }

    void returnNoticeWholeWhenOpenedWithIt()
    {
        UiWindow ui;
        AppVersionProvider &v = ui.states.appVersion();
        TestPeer::setReleases(v, release(QStringLiteral("1.5.0-beta"), true), std::nullopt,
                              release(QStringLiteral("1.4.19"), false));
        for (const LocaleTable *table : LocaleCustom::locales()) {
            ui.states.appState().changeLocale(*table);
            SettingsScreen *screen = openSettings(ui);
            QVERIFY(screen);
            auto *text = screen->findChild<QLabel *>(QStringLiteral("betaReturnText"));
            auto *button = screen->findChild<MyButton *>(QStringLiteral("betaReturnButton"));
            QTRY_VERIFY(button->isVisible());
            QTRY_VERIFY(text->height() >= text->heightForWidth(text->width()));
            QWidget *section = screen->betaSection();
            QTRY_VERIFY(button->mapTo(section, QPoint(0, button->height())).y() <= section->height());
            click(screen->findChild<QWidget *>(QStringLiteral("settingsClose")));
            QCOMPARE(ui.nav().depth(), 1);
        }
    }

    void returnOpensTheUpdateDialogWithTheStableRelease()
    {
        UiWindow ui;
        AppVersionProvider &v = ui.states.appVersion();
        AppVersion older = release(QStringLiteral("1.4.19"), false);
        older.downloadUrls = {m_service->updateBaseUrl() + QStringLiteral("stable-1.4.19.exe")};
        TestPeer::setReleases(v, release(QStringLiteral("1.5.0-beta"), true), std::nullopt, older);
        SettingsScreen *screen = openSettings(ui);
        auto *button = screen->findChild<MyButton *>(QStringLiteral("betaReturnButton"));
        QTRY_VERIFY(button->isVisible());
        click(button);
        QTRY_VERIFY(qobject_cast<NewVersionDialog *>(ui.top()));
        // The download asks for the stable release's installer.
        QTRY_VERIFY(!m_service->requests(QStringLiteral("update")).isEmpty());
        QCOMPARE(m_service->requests(QStringLiteral("update")).first().path, QStringLiteral("/files/stable-1.4.19.exe"));
    }

    void aboutTabRowsByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("language");
        for (const QString &language : {QStringLiteral("ru"), QStringLiteral("en")}) {
            QTest::addRow("499 %s", qPrintable(language)) << 499 << QList<int>{2, 2, 2, 1} << language;
            QTest::addRow("500 %s", qPrintable(language)) << 500 << QList<int>{4, 3} << language;
            QTest::addRow("393 %s", qPrintable(language)) << 393 << QList<int>{2, 2, 2, 1} << language;
            QTest::addRow("600 %s", qPrintable(language)) << 600 << QList<int>{4, 3} << language;
        }
    }
    void aboutTabRowsByWidth()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, rows);
        QFETCH(QString, language);
        UiWindow ui;
        ui.states.appState().changeLocale(language == QLatin1String("en") ? LocaleCustom::english() : LocaleCustom::russian());
        ui.states.appState().changeTab(1);
        ui.window->resize(width, ui.window->height());
        auto *tab = ui.find<AboutTab>(QStringLiteral("aboutTab"));
        QTRY_COMPARE(tab->width(), width);
        QTRY_VERIFY(tab->isVisible());
        QTest::qWait(20);

        // As placed: launchers of a row share their top, rows are in order.
        QList<int> tops;
        QMap<int, QList<MyLabel *>> byTop;
        for (const AboutTab::Launcher &l : AboutTab::launchers()) {
            MyLabel *label = tab->launcher(QString::fromLatin1(l.captionKey));
            QVERIFY(label->isVisible());
            const int top = label->mapTo(tab, QPoint(0, 0)).y();
            byTop[top] << label;
            if (!tops.contains(top))
                tops << top;
        }
        QList<int> counts;
        for (int top : tops)
            counts << int(byTop[top].size());
        QCOMPARE(counts, rows);
        QVERIFY(std::is_sorted(tops.begin(), tops.end()));
        // Equal shares of a row (beside a scroll bar, if any); the launcher
        // alone is centred.
        QWidget *content = tab->findChild<QWidget *>(QStringLiteral("aboutTabContent"));
        for (int top : tops) {
            const QList<MyLabel *> &row = byTop[top];
            for (MyLabel *l : row)
                QVERIFY(qAbs(l->width() - row.first()->width()) <= 1);
            QVERIFY(qAbs(row.size() * row.first()->width() - content->width()) <= int(row.size()));
            if (row.size() == 1) {
                const int centre = row.first()->mapTo(content, row.first()->rect().center()).x();
                QVERIFY2(qAbs(centre - content->width() / 2) <= 1, qPrintable(QString::number(centre)));
            }
            // Every caption line is whole, and no word is broken.
            for (MyLabel *l : row) {
                const QStringList lines = l->captionLines(l->width());
                QCOMPARE(lines.join(QLatin1Char(' ')).simplified(), l->caption().simplified());
                for (const QString &line : lines)
                    QVERIFY2(QFontMetrics(makeFont(QStringLiteral("robotoMono"), 14)).horizontalAdvance(line) <= l->width(),
                             qPrintable(line));
            }
        }
        // 16 pixels free above the first row and below the last at least
        // (in the scrolling page when it is higher than the tab).
        MyLabel *first = tab->launcher(QStringLiteral("telegramBot"));
        QVERIFY(first->mapTo(content, QPoint(0, 0)).y() >= 16);
        MyLabel *faq = tab->launcher(QStringLiteral("faq"));
        QVERIFY(faq->mapTo(content, QPoint(0, faq->height())).y() <= content->height() - 16);
    }

    // Each screen that opens the catalogue's links makes it when it is
    // built, and its fetch starts then.
    void screensMakeTheLinksCatalogue_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("About tab") << "about";
        QTest::newRow("empty state") << "empty";
        QTest::newRow("foreign-key warning") << "warning";
    }
    void screensMakeTheLinksCatalogue()
    {
        QFETCH(QString, screen);
        QObject owner;
        StateObjects states({}, &owner);
        states.setSettings(windowSettings());
        QVERIFY(!states.hasLinks());
        std::unique_ptr<QWidget> built;
        if (screen == QLatin1String("about"))
            built = std::make_unique<AboutTab>(states);
        else if (screen == QLatin1String("empty"))
            built = std::make_unique<WithoutKeysWidget>(states);
        else
            built.reset(AlienKeyDialog::create(states, false));
        QVERIFY(states.hasLinks());
        QTRY_COMPARE(states.links().buyLink(), QStringLiteral("https://first.test/buy_link"));
        QCOMPARE(linksRequests(), 1);
    }

    void launcherOpensTheNewestLink()
    {
        UrlCatcher urls;
        UiWindow ui;
        auto *tab = ui.find<AboutTab>(QStringLiteral("aboutTab"));
        // The window's screens made the catalogue as they were built: its
        // first fetch is under way before anything is pressed, and the first
        // press opens the service's link.
        QVERIFY(ui.states.hasLinks());
        LinksProvider &links = ui.states.links();
        QTRY_COMPARE(links.botLink(), QStringLiteral("https://first.test/bot_link"));
        QCOMPARE(linksRequests(), 1);
        click(ui.find(QStringLiteral("tabButtonAbout")));
        QTRY_VERIFY(tab->isVisible());
        click(tab->launcher(QStringLiteral("supportChat")));
        QCOMPARE(urls.take(), QStringLiteral("https://first.test/support_link"));

        // Each launcher opens its own link.
        const QMap<QString, QString> expected{
            {QStringLiteral("telegramBot"), QStringLiteral("bot_link")},
            {QStringLiteral("controlPanel"), QStringLiteral("login_lk")},
            {QStringLiteral("supportChat"), QStringLiteral("support_link")},
            {QStringLiteral("telegramChannel"), QStringLiteral("tgk_link")},
            {QStringLiteral("privacy"), QStringLiteral("privacy_policy")},
            {QStringLiteral("termsOfUse"), QStringLiteral("conditions")},
            {QStringLiteral("faq"), QStringLiteral("faq_link")},
        };
        QList<QPointer<MyLabel>> before;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            MyLabel *l = tab->launcher(it.key());
            before << l;
            click(l);
            QCOMPARE(urls.take(), QStringLiteral("https://first.test/") + it.value());
        }

        // The catalogue's next fetch brings new links; the tab is not rebuilt.
        m_service->clearScripts();
        m_service->script(QStringLiteral("admin"), "GET", fake::FakeService::kLinksPath,
                          fake::Reply::json(200, linksBody(QStringLiteral("newest"))));
        QSignalSpy changed(&links, &LinksProvider::changed);
        TestPeer::getLinks(links);
        QVERIFY(changed.wait(20000));
        int i = 0;
        for (auto it = expected.begin(); it != expected.end(); ++it, ++i) {
            MyLabel *l = tab->launcher(it.key());
            QCOMPARE(l, before[i].data());
            // From the keyboard this time: the focus stays on the launcher.
            hover(l);
            QTest::keyClick(l, Qt::Key_Return);
            QVERIFY(l->hasFocus());
            QCOMPARE(urls.take(), QStringLiteral("https://newest.test/") + it.value());
        }
    }

    void emptyStateAndItsBuyButton()
    {
        UrlCatcher urls;
        UiWindow ui;
        QVERIFY(ui.states.vpnKeys().vpnKeys().empty());
        auto *panel = ui.find<WithoutKeysWidget>(QStringLiteral("withoutKeysWidget"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        // At the bottom of the tab, 15 pixels free around it.
        QWidget *tab = ui.find(QStringLiteral("vpnTab"));
        QCOMPARE(panel->mapTo(tab, QPoint(0, 0)).x(), 15);
        QCOMPARE(panel->width(), tab->width() - 30);
        QCOMPARE(panel->mapTo(tab, QPoint(0, panel->height())).y(), tab->height() - 15);
        auto *description = panel->findChild<QLabel *>(QStringLiteral("withoutKeysDescription"));
        QVERIFY(description->width() <= WithoutKeysWidget::kTextMaxWidth);
        QVERIFY(description->height() >= description->heightForWidth(description->width()));
        QVERIFY(panel->buyNewKeyButton()->width() <= WithoutKeysWidget::kButtonsMaxWidth);
        QCOMPARE(panel->qrButton()->imagePath(), MyButtonB::kQrFace);
        QCOMPARE(panel->enterKeyButton()->label(), ui.states.appState().text(QStringLiteral("enterKey")));

        LinksProvider &links = ui.states.links();
        QTRY_COMPARE(links.botLink(), QStringLiteral("https://first.test/bot_link"));
        click(panel->buyNewKeyButton());
        const QString bought = urls.take();
        QCOMPARE(bought, links.botLink());
        click(ui.find(QStringLiteral("tabButtonAbout")));
        auto *bot = ui.find<MyLabel>(QStringLiteral("launcher_telegramBot"));
        QTRY_VERIFY(bot->isVisible());
        click(bot);
        QCOMPARE(urls.take(), bought);

        // The first key replaces the panel.
        click(ui.find(QStringLiteral("tabButtonVpn")));
        auto key = std::make_shared<VpnKeyNew>();
        key->id = QStringLiteral("k1");
        key->title = QStringLiteral("Home");
        ui.states.vpnKeys().addKey(key);
        QTRY_VERIFY(!panel->isVisible());
    }

    void trafficMaskingNotice()
    {
        UiWindow ui;
        ui.states.appState().changeLocale(LocaleCustom::english());
        QWidget *screen = ui.window->rootScreen();
        SniSettingsInfoDialog::show(screen, ui.states);
        QTRY_COMPARE(ui.nav().depth(), 2);
        auto *dialog = qobject_cast<FormDialog *>(ui.top());
        QVERIFY(dialog);
        QCOMPARE(dialog->header()->titleLabel()->text(), QStringLiteral("Traffic masking"));
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("dialogMessage"))
                    ->text()
                    .startsWith(QStringLiteral("The feature hides VPN traffic")));
        QVERIFY(dialog->findChildren<MyButton *>().isEmpty());
        // 40 pixels kept free above and below at least.
        QVERIFY(dialog->mapTo(ui.window.get(), QPoint(0, 0)).y() >= 40);
        click(dialog->header()->closeButton());
        QTRY_COMPARE(ui.nav().depth(), 1);

        // A tap on the veil closes it too.
        SniSettingsInfoDialog::show(screen, ui.states);
        QTRY_COMPARE(ui.nav().depth(), 2);
        QTest::mouseClick(ui.nav().topWidget()->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_COMPARE(ui.nav().depth(), 1);
    }
};

TOVRA_TEST_GUI_MAIN(TstSettingsScreens)
#include "tst_settings_screens.moc"
