// The whole road of a user through the real window: the client's own start-up
// pieces (settings file, background chores, log file, window, tray, key store,
// root screen) and the long-lived state objects of the real registry, offscreen
// at 393 x 752, against the fake service in its demo set on loopback, the
// stand-in cores as real child processes and the stand-in host library.
//
// Everything is done through the widgets, as a user does it: the subscription
// link pasted into the add-key page, connect from the key card, the location
// picker, the mode in the settings, a second key by the QR transfer, the
// switch to it (and the question before changing the connected key),
// disconnect, the same road once more from the keyboard alone, and the tray
// menu's "Quit". The test only reads
// state to check: the host library's proxy and job, the processes, the ports,
// the configurations the cores got and the stand-in Xray's API.
//
// The steps run in order and build on each other; a screenshot of the window
// is saved after each one (build/tests/e2e/screens/).

#include "standin_core.h"
#include "tst_connection_support.h"
#include "ui_support.h"

#include "state/app_state.h"
#include "app/main.h"
#include "app/quit.h"
#include "backend/allowed_domains.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "demo.h"
#include "engine/connection_provider.h"
#include "engine/xray_channel.h"
#include "fake_service.h"
#include "keys/vpn_keys_provider.h"
#include "qr_transfer.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/my_button.h"
#include "ui/dialogs/change_location_dialog.h"
#include "ui/pages/key_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/qr_adding_key_screen.h"
#include "ui/pages/settings_screen.h"
#include "ui/pages/vpn_tab.h"
#include "ui/widgets/blocking_overlay.h"
#include "ui/widgets/key_card.h"
#include "ui/widgets/location_list.h"
#include "ui/widgets/my_setting.h"
#include "ui/widgets/paste_button.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>

#include <QCoro/QCoroTask>

#include <set>

#include <signal.h>

using namespace tovra;
using namespace tovra::test;

namespace {

// Generous limits: the machine running the suite may be loaded.
constexpr int kStepMs = 30000;

const QColor kGreen = QColor::fromRgba(0xFF2FFF82);
const QColor kRed = QColor::fromRgba(0xFFFF0000);
const QString kPhoneKeyName = QStringLiteral("Key from my phone");
const QString kPhoneKeyPath = QStringLiteral("/sub/phone-key");
// A subscription host of the fake service that is not on the allowed list.
const QString kForeignHost = QStringLiteral("127.0.0.9");

QJsonObject hostState()
{
    return QJsonDocument::fromJson(hostLibState()).object();
}

QJsonObject readJsonFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The outbound tags of the VLESS servers in the configuration the Xray core got.
QStringList vlessTagsInXrayConfig()
{
    QStringList tags;
    const QJsonArray outbounds =
        readJsonFile(QStringLiteral("lib_win/xrayconfig.json")).value(QStringLiteral("outbounds")).toArray();
    for (const QJsonValue &o : outbounds)
        if (o.toObject().value(QStringLiteral("protocol")).toString() == QLatin1String("vless"))
            tags << o.toObject().value(QStringLiteral("tag")).toString();
    tags.sort();
    return tags;
}

QStringList tagsOf(const VpnKeyPtr &key)
{
    QStringList tags;
    for (const VlessStaticPtr &e : key->vlessStatics)
        tags << e->tag;
    tags.sort();
    return tags;
}

// Reads the balancer's state from the core's API into `out`.
using BalancerAnswer = std::optional<Result<XrayChannel::BalancerInfoReply>>;
QCoro::Task<> readBalancer(XrayChannel *channel, std::shared_ptr<BalancerAnswer> out)
{
    *out = co_await channel->getBalancerInfo(ConnectionProvider::kBalancerTag);
}

bool measured(const VlessStaticPtr &e)
{
    return e->ping && *e->ping != 99999999;
}

} // namespace

class TstE2eRoad : public QObject {
    Q_OBJECT

    // Outside the client.
    std::unique_ptr<fake::FakeService> m_service;
    std::unique_ptr<fake::VlessServers> m_servers;
    std::unique_ptr<ProbeServer> m_probe;
    fake::DemoOptions m_demo;
    QString m_phoneKeyLink;

    // The client.
    QObject m_owner;
    std::unique_ptr<StateObjects> m_states;
    std::unique_ptr<MyApp> m_window;
    QList<int> m_exitCodes;

    // What the steps leave for the later ones.
    QString m_installDir;
    int m_shot = 0;
    std::set<int> m_corePorts; // every local port a core was given
    QList<qint64> m_corePids;

    // ---- looking at the window --------------------------------------------

    Navigator &nav() const { return *m_window->navigator(); }
    QWidget *top() const { return nav().topWidget(); }
    ConnectionProvider &connection() const { return m_states->connection(); }
    VpnKeysProvider &store() const { return m_states->vpnKeys(); }
    QString text(const char *key) const { return m_states->appState().text(QLatin1String(key)); }
    template <typename T = QWidget> T *find(const QString &name) const { return m_window->findChild<T *>(name); }
    QList<KeyCardNew *> cards() const { return m_window->rootScreen()->mainPage()->vpnTab()->cards(); }
    KeyCardNew *cardOf(const VpnKeyPtr &key) const
    {
        for (KeyCardNew *c : cards())
            if (c->key() == key)
                return c;
        return nullptr;
    }
    MyButton *dialogButton(int i) const { return top()->findChild<MyButton *>(QStringLiteral("dialogButton%1").arg(i)); }
    QString topMessage() const
    {
        auto *label = top()->findChild<QLabel *>(QStringLiteral("dialogMessage"));
        return label ? label->text() : QString();
    }

    // Saves a picture of the window as it is now.
    void shot(const QString &name)
    {
        QDir().mkpath(QStringLiteral(TOVRA_SCREENS_DIR));
        const QString file = QStringLiteral(TOVRA_SCREENS_DIR "/%1-%2.png").arg(++m_shot, 2, 10, QLatin1Char('0')).arg(name);
        QVERIFY2(m_window->grab().save(file), qPrintable(file));
        qInfo("screenshot %s", qPrintable(file));
    }

    // The override of the balancer, as the stand-in Xray core's API tells it.
    QString balancerOverride() const
    {
        auto channel = XrayChannel::create(QStringLiteral("127.0.0.1"), connection().apiPort());
        if (!channel)
            return QStringLiteral("<no channel>");
        auto info = std::make_shared<BalancerAnswer>();
        readBalancer(channel.value().get(), info);
        if (!QTest::qWaitFor([&info] { return info->has_value(); }, 10000))
            return QStringLiteral("<no answer>");
        if (!**info)
            return QStringLiteral("<error: %1>").arg((*info)->error());
        return (*info)->value().overrideTarget;
    }

    // Notes the cores and ports of the connection that runs now.
    void noteRunningConnection()
    {
        m_corePorts.insert(connection().inboundPort());
        m_corePorts.insert(connection().apiPort());
        if (connection().tunControllerPort())
            m_corePorts.insert(*connection().tunControllerPort());
        for (qint64 pid : {connection().xrayProcessId(), connection().singBoxProcessId()})
            if (pid)
                m_corePids << pid;
    }

    void verifyNothingLeft()
    {
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), kStepMs);
        for (qint64 pid : m_corePids)
            QVERIFY2(!processAlive(pid), qPrintable(QString::number(pid)));
        QVERIFY(hostState().value(QStringLiteral("proxy")).isNull());
        // An ended core's port may take a moment to be released.
        for (int port : m_corePorts)
            QTRY_VERIFY2_WITH_TIMEOUT(portFree(port), qPrintable(QString::number(port)), kStepMs);
    }

    // The settings page from the main window's settings button; `row` chosen,
    // then the page closed.
    void chooseMode(const QString &row)
    {
        QCOMPARE(nav().depth(), 1);
        click(find(QStringLiteral("settingsButton")));
        QTRY_COMPARE(nav().depth(), 2);
        QCOMPARE(top()->objectName(), QStringLiteral("settingsScreen"));
        auto *setting = top()->findChild<MySetting *>(row);
        QVERIFY(setting);
        click(setting);
        QVERIFY(setting->isSelected());
        shot(QStringLiteral("settings-") + row);
        click(top()->findChild<QWidget *>(QStringLiteral("settingsClose")));
        QTRY_COMPARE(nav().depth(), 1);
    }

    // ---- the keyboard ------------------------------------------------------

    QWidget *focused() const { return QApplication::focusWidget(); }
    // A key pressed and released, through the window as the system sends it.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_window->windowHandle(), k, modifiers);
    }
    // Tab until `target` has the focus (at most twice round any screen).
    bool tabTo(QWidget *target)
    {
        for (int i = 0; i < 120 && focused() != target; ++i)
            key(Qt::Key_Tab);
        return focused() == target;
    }
    static QStringList names(const QList<QWidget *> &widgets)
    {
        QStringList out;
        for (QWidget *w : widgets)
            out << (w ? w->objectName() + QLatin1Char('@') + QString::number(quintptr(w), 16) : QStringLiteral("none"));
        return out;
    }

    // The add-key page from the main window's add button.
    KeyPageNew *openNewKeyPage()
    {
        click(find(QStringLiteral("addKeyButton")));
        if (!QTest::qWaitFor([this] { return nav().depth() == 2; }, kStepMs))
            return nullptr;
        auto *page = qobject_cast<KeyPageNew *>(top());
        // The title is filled after the first frame.
        if (page && !QTest::qWaitFor([page] { return !page->titleField()->text().isEmpty(); }, kStepMs))
            return nullptr;
        return page;
    }

private slots:
    void initTestCase()
    {
        m_installDir = enterUiInstallationDir();

        // The demo set of the fake service, its servers on loopback
        // listeners that answer the core's probes with different delays.
        m_servers = std::make_unique<fake::VlessServers>();
        m_probe = std::make_unique<ProbeServer>(204);
        m_servers->setProbeUrl(m_probe->url());
        m_demo.servers = {{QStringLiteral("Germany"), 1, QStringLiteral("127.0.0.1"), m_servers->add(120)},
                          {QStringLiteral("Netherlands"), 1, QStringLiteral("127.0.0.1"), m_servers->add(260)},
                          {QStringLiteral("Finland"), 1, QStringLiteral("127.0.0.1"), m_servers->add(420)}};
        m_demo.version = fake::DemoVersion::Current;
        m_demo.qrPendingPolls = 2;
        m_demo.probeUrl = m_probe->url();
        m_service = std::make_unique<fake::FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        fake::installDemo(*m_service, m_demo);

        // The key that the phone hands over through the QR transfer: a
        // subscription of another provider, on a host that is not on the
        // service's allowed list.
        fake::DemoOptions phone;
        phone.servers = {{QStringLiteral("Japan"), 1, QStringLiteral("127.0.0.1"), m_servers->add(150)},
                         {QStringLiteral("Turkey"), 1, QStringLiteral("127.0.0.1"), m_servers->add(300)}};
        m_phoneKeyLink = m_service->subscriptionUrl(kForeignHost, kPhoneKeyPath.mid(1));
        fake::Reply subscription;
        subscription.body = fake::demoVlessLinks(phone).toBase64();
        for (const QString &host : m_service->subscriptionHosts())
            m_service->script(host, "GET", kPhoneKeyPath, subscription);
        fake::QrTransferScript qr;
        qr.pendingPolls = m_demo.qrPendingPolls;
        qr.handover = fake::qrKeyReply(m_phoneKeyLink, kPhoneKeyName);
        fake::scriptQrTransferAllMirrors(*m_service, qr);

        // The installation's settings file, as the demo writes it.
        Settings settings = m_service->settings();
        settings.probeUrl = m_probe->url();
        QFile file(QStringLiteral("settings.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fake::settingsJson(settings));
        file.close();

        // The client's start-up sequence, as the entry runs it.
        const Settings loaded = Settings::load();
        QCOMPARE(loaded.probeUrl, m_probe->url());
        m_states = std::make_unique<StateObjects>(StateObjects::Factories(), &m_owner);
        m_states->setSettings(loaded);
        startBackgroundChores(m_states->allowedDomains(), NetAdapters(), m_states->networkRequests());
        deleteLeftoverInstaller();
        truncateNativeLogs();
        // (The log file is the test program's own, prepared at its first line.)
        MyApp::Options o;
        o.trayAvailable = [] { return true; };
        o.exitProcess = [this](int code) { m_exitCodes << code; };
        m_window = std::make_unique<MyApp>(*m_states, o);
        m_window->setUpWindow();
        m_window->showAndFocus();
        m_window->setUpTray();
        m_states->createVpnKeys();
        m_window->run();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(m_window->size(), QSize(393, 752));

        // The allowed list came from the service; the key store has loaded.
        QTRY_VERIFY_WITH_TIMEOUT(m_states->allowedDomains().domains().contains(fake::kDemoSubscriptionDomain), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(store().isLoaded(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->rootScreen()->loadingOverlay()->isHidden(), kStepMs);
    }

    // 1. The demo's subscription link pasted into the add-key page and saved.
    void pasteDemoSubscription()
    {
        QVERIFY(store().vpnKeys().empty());
        QTRY_VERIFY(find(QStringLiteral("emptyState"))->isVisible());
        shot(QStringLiteral("start-without-keys"));

        KeyPageNew *page = openNewKeyPage();
        QVERIFY(page);
        QCOMPARE(page->objectName(), QStringLiteral("keyPage"));
        const QString link = fake::demoSubscriptionLink(*m_service);
        QGuiApplication::clipboard()->setText(link);
        QVERIFY(page->pasteButton()->isVisible());
        click(page->pasteButton());
        QCOMPARE(page->keyField()->text(), link);
        // The page fetches the subscription through the mirrors and turns the key icon green.
        QTRY_VERIFY_WITH_TIMEOUT(page->isValid(), kStepMs);
        QTRY_COMPARE(page->validKeyColor(), QColor::fromRgba(0xFF00BC4B));
        QCOMPARE(int(page->parsedKey()->vlessStatics.size()), m_demo.servers.size());
        shot(QStringLiteral("add-key-recognised"));

        // The service's own subscription: the page saves without a warning
        // (one would be a dialog on top of the page).
        click(page->saveButton());
        QTRY_COMPARE_WITH_TIMEOUT(nav().depth(), 1, kStepMs);
        QCOMPARE(int(store().vpnKeys().size()), 1);
        const VpnKeyPtr key = store().vpnKeys()[0];
        QCOMPARE(key->subscriptionLink, std::optional<QString>(link));
        QCOMPARE(key->title, text("myVpnKey"));
        QCOMPARE(int(key->vlessStatics.size()), m_demo.servers.size());
        QTRY_COMPARE(cards().size(), 1);
        QCOMPARE(cards()[0]->shownTitle(), key->title);
        QCOMPARE(cards()[0]->shownStatus(), text("disconnected"));
        QVERIFY(find(QStringLiteral("emptyState"))->isHidden());
        // Stored in the preference file.
        QTRY_VERIFY(m_states->preferences().getString(VpnKeysProvider::kStorageKey).value_or(QString()).contains(link));
        shot(QStringLiteral("key-saved"));
    }

    // 2. Proxy mode chosen in the settings, then connect from the card: the
    // card turns green with address, flag and mask, and the host library
    // points the system proxy at the core's HTTP inbound.
    void connectInProxyMode()
    {
        chooseMode(QStringLiteral("modeProxy"));
        QCOMPARE(connection().connectMode(), ConnectMode::proxy);
        QTRY_COMPARE(m_states->preferences().readConnectMode(), ConnectMode::proxy);

        const VpnKeyPtr key = store().vpnKeys()[0];
        KeyCardNew *card = cardOf(key);
        QVERIFY(card);
        QCOMPARE(card->connectButton()->label(), text("connect"));
        StateRecorder states(connection());
        click(card->connectButton());
        // The progress overlay covers the window while connecting.
        QTRY_VERIFY(connection().state() == ConnectionProviderState::connect ||
                    m_window->rootScreen()->connectingOverlay()->isVisible());
        if (connection().state() == ConnectionProviderState::connecting)
            shot(QStringLiteral("connecting"));
        QTRY_COMPARE_WITH_TIMEOUT(connection().state(), ConnectionProviderState::connect, kStepMs);
        QCOMPARE(states.names(), (QStringList{"disconnect", "connecting", "connect"}));
        QTRY_VERIFY(m_window->rootScreen()->connectingOverlay()->isHidden());
        QCOMPARE(connection().currentKey(), key);

        // The card: green once the probe answered; the address, the flag
        // and the masking server name of the balancer's pick once the core
        // has probed its servers ("servers are not available" until then).
        QTRY_COMPARE_WITH_TIMEOUT(card->shownStatusColor(), kGreen, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(key->autoVlessStatic != nullptr, kStepMs);
        QTRY_COMPARE(card->shownStatus(), QStringLiteral("127.0.0.1"));
        QTRY_COMPARE_WITH_TIMEOUT(card->shownMask(), QStringLiteral("www.example.com"), kStepMs);
        const QString country = key->autoVlessStatic->title.section(QLatin1Char(' '), 0, 0);
        QTRY_COMPARE(card->flagButton()->imagePath(), QStringLiteral("assets/flags_circle/%1.webp").arg(country));
        QCOMPARE(card->connectButton()->label(), text("disconnect"));

        // The core runs as this client's child with the configuration the
        // client wrote; the host library's proxy points at its HTTP inbound
        // and its job holds the core.
        const qint64 xray = connection().xrayProcessId();
        QVERIFY(xray > 0);
        QCOMPARE(runningCoresOfThisProcess(), QList<qint64>{xray});
        QCOMPARE(connection().singBoxProcessId(), 0);
        const QJsonObject inbound = readJsonFile(QStringLiteral("lib_win/xrayconfig.json"))
                                        .value(QStringLiteral("inbounds"))
                                        .toArray()
                                        .first()
                                        .toObject();
        QCOMPARE(inbound.value(QStringLiteral("protocol")).toString(), QStringLiteral("http"));
        const int port = inbound.value(QStringLiteral("port")).toInt();
        QCOMPARE(port, connection().inboundPort());
        QCOMPARE(vlessTagsInXrayConfig(), tagsOf(key));
        const QJsonObject state = hostState();
        QCOMPARE(state.value(QStringLiteral("proxy")).toObject(), (QJsonObject{{"host", "127.0.0.1"}, {"port", port}}));
        QVERIFY2(state.value(QStringLiteral("job")).toArray().contains(QJsonValue(double(xray))),
                 QJsonDocument(state).toJson().constData());
        QVERIFY(waitForListening(port));
        noteRunningConnection();
        shot(QStringLiteral("connected-proxy"));
    }

    // 3. The location picker: the pings arrive, a server is pinned, then the
    // choice goes back to automatic, each time in the running core.
    void pickLocation()
    {
        const VpnKeyPtr key = connection().currentKey();
        QVERIFY(key);
        KeyCardNew *card = cardOf(key);
        click(card->flagButton());
        QTRY_COMPARE(nav().depth(), 2);
        auto *dialog = qobject_cast<ChangeLocationDialog *>(top());
        QVERIFY(dialog);
        LocationList *list = dialog->list();
        // The automatic row and one row per server.
        QCOMPARE(list->rows()->rowCount(), int(key->vlessStatics.size()) + 1);
        QVERIFY(list->rows()->isAutomatic(0));
        QVERIFY(list->rows()->isActive(0));

        // Every server's latency arrives from the core's observatory, and
        // the rows show the numbers instead of the animated bars.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(key->vlessStatics.begin(), key->vlessStatics.end(), measured), kStepMs);
        for (int row = 1; row < list->rows()->rowCount(); ++row)
            QTRY_VERIFY(!LocationRow::pingText(*list->rows()->entryAt(row)).isEmpty());
        QTRY_VERIFY(list->loadingBars().isEmpty());
        shot(QStringLiteral("picker-pings"));

        // Pin the server the balancer would not choose: the slowest.
        VlessStaticPtr slowest;
        int slowestRow = -1;
        for (int row = 1; row < list->rows()->rowCount(); ++row) {
            const VlessStaticPtr e = list->rows()->entryAt(row);
            if (!slowest || *e->ping > *slowest->ping) {
                slowest = e;
                slowestRow = row;
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(key->autoVlessStatic && key->autoVlessStatic != slowest, kStepMs);
        QCOMPARE(balancerOverride(), QString());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->rows()->index(slowestRow)).center());
        QTRY_COMPARE(nav().depth(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(balancerOverride(), slowest->tag, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(key->currentVlessStatic == slowest, kStepMs);
        const QString country = slowest->title.section(QLatin1Char(' '), 0, 0);
        QTRY_COMPARE(card->flagButton()->imagePath(), QStringLiteral("assets/flags_circle/%1.webp").arg(country));
        QCOMPARE(connection().state(), ConnectionProviderState::connect);
        shot(QStringLiteral("pinned"));

        // Reopened: the pinned row is the active one; the automatic row unpins.
        click(card->flagButton());
        QTRY_COMPARE(nav().depth(), 2);
        dialog = qobject_cast<ChangeLocationDialog *>(top());
        QVERIFY(dialog);
        list = dialog->list();
        QTRY_VERIFY(list->rows()->isActive(list->rows()->activeRow()) && !list->rows()->isAutomatic(list->rows()->activeRow()));
        QCOMPARE(list->rows()->entryAt(list->rows()->activeRow()), slowest);
        shot(QStringLiteral("picker-pinned"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->rows()->index(0)).center());
        QTRY_COMPARE(nav().depth(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(balancerOverride(), QString(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(key->currentVlessStatic == nullptr, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(key->autoVlessStatic && key->autoVlessStatic != slowest, kStepMs);
        shot(QStringLiteral("automatic-again"));
    }

    // 4. VPN mode in the settings, then disconnect and connect again from
    // the card: sing-box runs beside the core, the system proxy stays unset.
    void reconnectInVpnMode()
    {
        chooseMode(QStringLiteral("modeVpn"));
        QCOMPARE(connection().connectMode(), ConnectMode::vpn);
        // The running connection is left as it is.
        QCOMPARE(connection().state(), ConnectionProviderState::connect);

        const VpnKeyPtr key = connection().currentKey();
        KeyCardNew *card = cardOf(key);
        click(card->connectButton());
        QTRY_COMPARE_WITH_TIMEOUT(connection().state(), ConnectionProviderState::disconnect, kStepMs);
        QVERIFY(hostState().value(QStringLiteral("proxy")).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), kStepMs);
        QCOMPARE(card->shownStatus(), text("disconnected"));
        QCOMPARE(card->shownStatusColor(), kRed);

        click(card->connectButton());
        QTRY_COMPARE_WITH_TIMEOUT(connection().state(), ConnectionProviderState::connect, kStepMs);
        const qint64 xray = connection().xrayProcessId();
        const qint64 singBox = connection().singBoxProcessId();
        QVERIFY(xray > 0 && singBox > 0);
        QList<qint64> running = runningCoresOfThisProcess();
        std::sort(running.begin(), running.end());
        QList<qint64> expected{xray, singBox};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(running, expected);
        QVERIFY(QFileInfo(QStringLiteral("/proc/%1/exe").arg(singBox)).symLinkTarget().endsWith(QLatin1String("/sing-box.exe")));
        // sing-box sends everything into the core's SOCKS inbound.
        const QJsonObject xrayConfig = readJsonFile(QStringLiteral("lib_win/xrayconfig.json"));
        const QJsonObject inbound = xrayConfig.value(QStringLiteral("inbounds")).toArray().first().toObject();
        QCOMPARE(inbound.value(QStringLiteral("protocol")).toString(), QStringLiteral("socks"));
        const QJsonObject singConfig = readJsonFile(QStringLiteral("lib_win/singconfig.json"));
        bool intoCore = false;
        for (const QJsonValue &o : singConfig.value(QStringLiteral("outbounds")).toArray())
            intoCore |=
                o.toObject().value(QStringLiteral("type")).toString() == QLatin1String("socks") &&
                o.toObject().value(QStringLiteral("server_port")).toInt() == inbound.value(QStringLiteral("port")).toInt();
        QVERIFY2(intoCore, QJsonDocument(singConfig).toJson().constData());
        QVERIFY(connection().tunControllerPort());
        QVERIFY(waitForListening(*connection().tunControllerPort()));
        // No system proxy in VPN mode; both cores in the job.
        const QJsonObject state = hostState();
        QVERIFY(state.value(QStringLiteral("proxy")).isNull());
        const QJsonArray job = state.value(QStringLiteral("job")).toArray();
        QVERIFY(job.contains(QJsonValue(double(xray))) && job.contains(QJsonValue(double(singBox))));
        QTRY_COMPARE_WITH_TIMEOUT(card->shownStatusColor(), kGreen, kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(card->shownStatus(), QStringLiteral("127.0.0.1"), kStepMs);
        noteRunningConnection();
        shot(QStringLiteral("connected-vpn"));
    }

    // 5. A second key from the phone through the QR transfer, then the
    // connection switched to it from its card.
    void secondKeyByQrAndSwitch()
    {
        const VpnKeyPtr first = store().vpnKeys()[0];
        KeyPageNew *page = openNewKeyPage();
        QVERIFY(page);
        QVERIFY(page->qrButton());
        click(page->qrButton());
        QTRY_COMPARE(nav().depth(), 3);
        QPointer<QrAddingKeyScreen> screen = qobject_cast<QrAddingKeyScreen *>(top());
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(screen->transferStarted(), kStepMs);
        QTRY_VERIFY(!find<QLabel>(QStringLiteral("qrCode"))->pixmap().isNull());
        // The panel fits the window: no scroll bar.
        auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("qrScroll"));
        QVERIFY(scroll);
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
        shot(QStringLiteral("qr-screen"));

        // The service answers "not yet" a few times, then hands over a key
        // of another provider: the screen asks before adding it.
        QTRY_VERIFY_WITH_TIMEOUT(nav().topIsDialog(), kStepMs);
        QCOMPARE(top()->objectName(), QStringLiteral("alienKeyDialog"));
        QCOMPARE(topMessage(), text("alienKeyDescr"));
        QCOMPARE(dialogButton(1)->label(), text("riskDataButton"));
        shot(QStringLiteral("qr-foreign-key-warning"));
        click(dialogButton(1));

        // The key is added and the QR screen closes; the add-key page is left.
        QTRY_COMPARE_WITH_TIMEOUT(int(store().vpnKeys().size()), 2, kStepMs);
        QTRY_VERIFY(!screen || !nav().contains(screen));
        const VpnKeyPtr second = store().vpnKeys()[1];
        QCOMPARE(second->title, kPhoneKeyName);
        QCOMPARE(second->subscriptionLink, std::optional<QString>(m_phoneKeyLink));
        QCOMPARE(int(second->vlessStatics.size()), 2);
        if (nav().depth() > 1) {
            QCOMPARE(top(), page);
            click(page->closeButton());
        }
        QTRY_COMPARE(nav().depth(), 1);
        QTRY_COMPARE(cards().size(), 2);
        QCOMPARE(cardOf(second)->shownTitle(), kPhoneKeyName);
        // Both cards whole, one under the other.
        for (KeyCardNew *c : cards())
            QTRY_COMPARE(c->height(), c->sizeHint().height());
        QTRY_COMPARE(cards()[1]->y() - cards()[0]->geometry().bottom() - 1, KeyCardNew::kOuterMargin);
        // The first key stays connected meanwhile.
        QCOMPARE(connection().state(), ConnectionProviderState::connect);
        QCOMPARE(connection().currentKey(), first);
        shot(QStringLiteral("two-keys"));

        // The second card's button offers the switch; the card asks about
        // the foreign subscription first.
        KeyCardNew *card = cardOf(second);
        QCOMPARE(card->connectButton()->label(), text("disconnect"));
        StateRecorder states(connection());
        click(card->connectButton());
        QTRY_VERIFY_WITH_TIMEOUT(nav().topIsDialog(), kStepMs);
        QCOMPARE(top()->objectName(), QStringLiteral("alienKeyDialog"));
        shot(QStringLiteral("switch-foreign-key-warning"));
        click(dialogButton(1));
        QTRY_COMPARE_WITH_TIMEOUT(connection().currentKey(), second, kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(connection().state(), ConnectionProviderState::connect, kStepMs);
        QVERIFY2(states.names().contains(QStringLiteral("reconnecting")), qPrintable(states.names().join(',')));
        // The new core serves the second key's servers, in VPN mode.
        QCOMPARE(vlessTagsInXrayConfig(), tagsOf(second));
        QVERIFY(connection().singBoxProcessId() > 0);
        QCOMPARE(runningCoresOfThisProcess().size(), 2);
        for (qint64 pid : m_corePids)
            QVERIFY2(!processAlive(pid), qPrintable(QString::number(pid)));
        QTRY_COMPARE_WITH_TIMEOUT(card->shownStatusColor(), kGreen, kStepMs);
        QCOMPARE(cardOf(first)->shownStatus(), text("disconnected"));
        QTRY_VERIFY_WITH_TIMEOUT(second->autoVlessStatic != nullptr, kStepMs);
        QTRY_COMPARE(card->shownStatus(), QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(card->flagButton()->imagePath(),
                     QStringLiteral("assets/flags_circle/%1.webp").arg(second->autoVlessStatic->title.section(' ', 0, 0)));
        noteRunningConnection();
        shot(QStringLiteral("switched-to-second-key"));

        // The connected key cannot be changed: its page asks to disconnect
        // first, and "notDisconnect" leaves the connection as it is.
        click(card->settingsButton());
        QTRY_COMPARE(nav().depth(), 2);
        auto *edit = qobject_cast<KeyPageNew *>(top());
        QVERIFY(edit);
        QCOMPARE(edit->editedKey(), second);
        QTRY_VERIFY_WITH_TIMEOUT(edit->isValid(), kStepMs);
        click(edit->saveButton());
        QTRY_VERIFY(nav().topIsDialog());
        QCOMPARE(top()->objectName(), QStringLiteral("changeConnectedKeyDialog"));
        QCOMPARE(topMessage(), text("changeConnectedKeyDescr"));
        shot(QStringLiteral("change-connected-key-dialog"));
        click(dialogButton(1)); // "notDisconnect"
        QTRY_COMPARE(top(), edit);
        QCOMPARE(connection().state(), ConnectionProviderState::connect);
        QCOMPARE(connection().currentKey(), second);
        click(edit->closeButton());
        QTRY_COMPARE(nav().depth(), 1);
        QCOMPARE(store().vpnKeys()[1], second);
    }

    // 6. Disconnect from the card.
    void disconnect()
    {
        const VpnKeyPtr key = connection().currentKey();
        KeyCardNew *card = cardOf(key);
        QCOMPARE(card->connectButton()->label(), text("disconnect"));
        click(card->connectButton());
        QTRY_COMPARE_WITH_TIMEOUT(connection().state(), ConnectionProviderState::disconnect, kStepMs);
        verifyNothingLeft();
        for (KeyCardNew *c : cards()) {
            QCOMPARE(c->shownStatus(), text("disconnected"));
            QCOMPARE(c->connectButton()->label(), text("connect"));
        }
        QCOMPARE(nav().depth(), 1); // no error on the whole road
        shot(QStringLiteral("disconnected"));
    }

    // 7. The road once more from the keyboard alone, as a user without a
    // mouse (or with a screen reader) goes it: Tab and Shift+Tab walk the
    // main page in reading order, each control has a name to be read; the
    // mode is chosen in the settings, a key connected, a server pinned in
    // the picker with the arrow keys, a third key added (its foreign-key
    // warning answered) and the connection ended. No pointer event.
    void keyboardOnlyRoad()
    {
        QCOMPARE(nav().depth(), 1);
        QCOMPARE(connection().state(), ConnectionProviderState::disconnect);
        QApplication::setActiveWindow(m_window.get());
        const QList<KeyCardNew *> shown = cards();
        QCOMPARE(shown.size(), 2);

        // The main page's controls in reading order: the top bar, each card
        // (its title bar, the connect button, the masking question), the tabs.
        QList<QWidget *> expected{find(QStringLiteral("settingsButton")), find(QStringLiteral("addKeyButton"))};
        for (KeyCardNew *c : shown) {
            if (c->refreshButton()->isVisible())
                expected << c->refreshButton();
            expected << c->flagButton() << c->settingsButton() << c->connectButton() << c->maskInfoButton();
        }
        expected << find(QStringLiteral("tabButtonVpn")) << find(QStringLiteral("tabButtonAbout"));
        QVERIFY(tabTo(expected.first()));
        QList<QWidget *> forwards{focused()};
        for (int i = 1; i < expected.size() + 1; ++i) {
            key(Qt::Key_Tab);
            forwards << focused();
        }
        QCOMPARE(names(forwards), names(expected + QList<QWidget *>{expected.first()})); // and round again
        QList<QWidget *> backwards{focused()};
        for (int i = 1; i < expected.size() + 1; ++i) {
            key(Qt::Key_Tab, Qt::ShiftModifier);
            backwards << focused();
        }
        QList<QWidget *> reversed(expected.rbegin(), expected.rend());
        QCOMPARE(names(backwards), names(QList<QWidget *>{expected.first()} + reversed));
        // Each one has something for a screen reader to say.
        for (QWidget *w : std::as_const(expected))
            QVERIFY2(!QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty(),
                     qPrintable(w->objectName()));

        // Proxy mode in the settings: the screen, the radio row, its close button.
        QVERIFY(tabTo(find(QStringLiteral("settingsButton"))));
        key(Qt::Key_Return);
        QTRY_COMPARE(nav().depth(), 2);
        QCOMPARE(top()->objectName(), QStringLiteral("settingsScreen"));
        auto *proxyRow = top()->findChild<MySetting *>(QStringLiteral("modeProxy"));
        QVERIFY(tabTo(proxyRow));
        key(Qt::Key_Space);
        QVERIFY(proxyRow->isSelected());
        QTRY_COMPARE(connection().connectMode(), ConnectMode::proxy);
        QVERIFY(tabTo(top()->findChild<QWidget *>(QStringLiteral("settingsClose"))));
        key(Qt::Key_Return);
        QTRY_COMPARE(nav().depth(), 1);

        // Connect from the first card; the keyboard comes back to the card.
        const VpnKeyPtr first = store().vpnKeys()[0];
        KeyCardNew *card = cardOf(first);
        QVERIFY(tabTo(card->connectButton()));
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(connection().state(), ConnectionProviderState::connect, kStepMs);
        QTRY_VERIFY(m_window->rootScreen()->connectingOverlay()->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(card->shownStatus(), QStringLiteral("127.0.0.1"), kStepMs);
        QVERIFY(focused() == card || card->isAncestorOf(focused()));
        // A screen reader reads the card's new status.
        QCOMPARE(QAccessible::queryAccessibleInterface(card)->text(QAccessible::Description), QStringLiteral("127.0.0.1"));
        noteRunningConnection();
        shot(QStringLiteral("keyboard-connected"));

        // The picker: its list from Tab, the third row with the arrow keys.
        QVERIFY(tabTo(card->flagButton()));
        key(Qt::Key_Return);
        QTRY_COMPARE(nav().depth(), 2);
        auto *dialog = qobject_cast<ChangeLocationDialog *>(top());
        QVERIFY(dialog);
        LocationList *list = dialog->list();
        QVERIFY(tabTo(list));
        QCOMPARE(list->focusedRow(), 0);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(list->focusedRow(), 2);
        const VlessStaticPtr chosen = list->rows()->entryAt(2);
        QVERIFY(chosen);
        QVERIFY(list->rows()->data(list->rows()->index(2), Qt::AccessibleTextRole).toString().contains(chosen->title));
        shot(QStringLiteral("keyboard-picker"));
        key(Qt::Key_Return);
        QTRY_COMPARE(nav().depth(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(balancerOverride(), chosen->tag, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(first->currentVlessStatic == chosen, kStepMs);

        // A third key: its title typed, its link pasted with the paste
        // control, the warning about a key of another provider answered.
        const QString link = QString::fromUtf8(fake::demoVlessLinks(m_demo)).section(QLatin1Char('\n'), 0, 0).trimmed();
        QVERIFY(link.startsWith(QLatin1String("vless://")));
        QGuiApplication::clipboard()->setText(link);
        QVERIFY(tabTo(find(QStringLiteral("addKeyButton"))));
        key(Qt::Key_Return);
        QTRY_COMPARE(nav().depth(), 2);
        auto *page = qobject_cast<KeyPageNew *>(top());
        QVERIFY(page);
        QTRY_VERIFY(!page->titleField()->text().isEmpty());
        QVERIFY(tabTo(page->titleBox()));
        key(Qt::Key_Return); // into the field
        QTRY_VERIFY(page->titleField()->hasFocus());
        key(Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : QStringLiteral("Keyboard key"))
            QTest::keyClick(m_window->windowHandle(), c.toLatin1());
        key(Qt::Key_Return); // back to the box
        QTRY_VERIFY(page->titleBox()->hasFocus());
        QCOMPARE(page->titleField()->text(), QStringLiteral("Keyboard key"));
        QVERIFY(tabTo(page->pasteButton()));
        key(Qt::Key_Space);
        QCOMPARE(page->keyField()->text(), link);
        QTRY_VERIFY_WITH_TIMEOUT(page->isValid(), kStepMs);
        // The green key icon, as a screen reader hears it.
        QAccessibleInterface *keyBox = QAccessible::queryAccessibleInterface(page->keyBox());
        QCOMPARE(keyBox->text(QAccessible::Name), text("pasteKey"));
        QTRY_COMPARE(keyBox->text(QAccessible::Description), text("keyRecognised"));
        QVERIFY(tabTo(page->saveButton()));
        key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(nav().topIsDialog(), kStepMs);
        // A link entered directly: the warning of its base64 form.
        QCOMPARE(top()->objectName(), QStringLiteral("alienKeyDialogBase64"));
        // The dialog has the keyboard and is read as a dialog.
        QVERIFY(focused() == top() || top()->isAncestorOf(focused()));
        QCOMPARE(QAccessible::queryAccessibleInterface(top())->role(), QAccessible::Dialog);
        QCOMPARE(dialogButton(1)->label(), text("continue"));
        QVERIFY(tabTo(dialogButton(1)));
        key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(int(store().vpnKeys().size()), 3, kStepMs);
        QTRY_COMPARE(nav().depth(), 1);
        QCOMPARE(store().vpnKeys()[2]->title, QStringLiteral("Keyboard key"));
        QTRY_COMPARE(cards().size(), 3);
        shot(QStringLiteral("keyboard-third-key"));

        // Disconnect from the connected card.
        card = cardOf(first);
        QVERIFY(tabTo(card->connectButton()));
        key(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(connection().state(), ConnectionProviderState::disconnect, kStepMs);
        verifyNothingLeft();
        QTRY_COMPARE(card->shownStatus(), text("disconnected"));
        QCOMPARE(nav().depth(), 1);
    }

    // 8. "Quit" from the tray menu: the process ends with code 0 a second
    // later, nothing of the connection is left.
    void quitFromTray()
    {
        QVERIFY(m_window->trayIcon());
        QMenu *menu = m_window->trayMenu();
        QVERIFY(menu);
        QAction *quit = nullptr;
        for (QAction *a : menu->actions())
            if (a->text() == QLatin1String("Quit"))
                quit = a;
        QVERIFY(quit);
        // The platform opens the menu on a right click of the tray icon; the
        // user clicks its one item.
        menu->popup(QPoint(0, 0));
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(quit).center());
        QVERIFY(m_window->isQuitting());
        QVERIFY(!m_window->trayIcon()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(m_exitCodes, QList<int>{0}, kStepMs);
        verifyNothingLeft();
        // What the entry does once the event loop has returned.
        endRun(std::move(m_window), *m_states);
        QVERIFY(!m_states->hasConnection());
        QVERIFY(m_service->unexpected().isEmpty());
    }

    // The real client program, started in the same installation with the
    // store the road left, ends with code 0 on the system's request to end
    // (its tray menu cannot be reached from here) and leaves the store as it
    // was.
    void realClientEndsCleanly()
    {
        QFile storeFile(Preferences::filePath());
        QVERIFY(storeFile.open(QIODevice::ReadOnly));
        const QByteArray storedBefore = storeFile.readAll();
        storeFile.close();
        QVERIFY(storedBefore.contains(kPhoneKeyName.toUtf8()));

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOVRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(m_installDir);
        client.start(runDir() + QStringLiteral("/tovravpn"), {});
        QVERIFY2(client.waitForStarted(kStepMs), qPrintable(client.errorString()));
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += client.readAllStandardOutput()).contains("first-frame") || client.state() != QProcess::Running, kStepMs);
        QVERIFY2(client.state() == QProcess::Running, client.readAllStandardError().constData());

        ::kill(pid_t(client.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, kStepMs);
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        QVERIFY(hostState().value(QStringLiteral("proxy")).isNull());
        QVERIFY(storeFile.open(QIODevice::ReadOnly));
        // The same preferences (the file may be rewritten in another key order).
        QCOMPARE(QJsonDocument::fromJson(storeFile.readAll()).object(), QJsonDocument::fromJson(storedBefore).object());
        QVERIFY(m_service->unexpected().isEmpty());
    }

    void cleanupTestCase()
    {
        m_window.reset();
        m_states.reset();
        QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), kStepMs);
    }
};

TOVRA_TEST_GUI_MAIN(TstE2eRoad)
#include "tst_e2e_road.moc"
