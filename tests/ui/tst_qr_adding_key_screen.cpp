// The QR key transfer screen in the real window, against the fake service on
// loopback: the code shown is the secret registered, the key arrives and the
// page closes, errors close it and stay until acknowledged, a foreign key is
// asked about, and a page the user closed does nothing more.

#include "qr_decode.h"
#include "ui_support.h"

#include "state/app_state.h"
#include "backend/allowed_domains.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "fake_service.h"
#include "keys/vpn_keys_provider.h"
#include "qr_transfer.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/form_header.h"
#include "ui/pages/qr_adding_key_screen.h"
#include "ui/pages/routes.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

using namespace tovra;
using namespace tovra::fake;
using namespace tovra::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tovra::fake::Reply)

namespace {

const QString kOwnLink = QStringLiteral("vless://0a0a0a0a-1111-4222-8333-444444444444@de1.tovra.test:443?security=tls&sni=de1."
                                        "tovra.test&type=tcp#Germany 1");
const QString kForeignLink =
    QStringLiteral("vless://0b0b0b0b-1111-4222-8333-444444444444@nl2.other.example:8443?security=tls&type=ws#Netherlands 2");
const QString kKeyName = QStringLiteral("Key from my phone");

// What zbarimg reads from the picture; empty when nothing.
QString decode(const QImage &image)
{
    return test::decodeQr(image);
}

QString secretOf(const Request &r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("qr_sec")).toString();
}

} // namespace

class TstQrAddingKeyScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<UiWindow> m_ui;

    StateObjects::Factories factories()
    {
        StateObjects::Factories f;
        f.appState = [settings = m_service->settings()](QObject *owner, Preferences &preferences) {
            ApiLimits limits;
            limits.raceAttempt = 1500ms;
            limits.race = 1500ms;
            return new AppState(preferences, settings, limits, owner);
        };
        return f;
    }
    int requestsTo(const QString &path) const
    {
        int n = 0;
        for (const Request &r : m_service->requests())
            n += r.path == path ? 1 : 0;
        return n;
    }
    int polls() const { return requestsTo(FakeService::kGetQrPath); }

    // Opens the screen as the add-key page and the empty state do.
    QrAddingKeyScreen *openScreen()
    {
        pushQrScreen(m_ui->top(), m_ui->states);
        auto *screen = qobject_cast<QrAddingKeyScreen *>(m_ui->top());
        if (screen)
            QTest::qWaitForWindowExposed(m_ui->window.get());
        return screen;
    }
    void script(int pending, const Reply &handover, const Reply &registration = QrTransferScript().registration)
    {
        QrTransferScript s;
        s.registration = registration;
        s.pendingPolls = pending;
        s.handover = handover;
        scriptQrTransferAllMirrors(*m_service, s);
    }
    // A tap on the veil, beside the dialog.
    void tapOutsideDialog() { clickAt(m_ui->window.get(), QPoint(5, 5)); }

private slots:
    void initTestCase() { enterUiInstallationDir(); }
    void init()
    {
        m_service = std::make_unique<FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        windowSettings() = m_service->settings();
        trustExtraCaFiles(windowSettings().extraCaFiles);
        m_service->scriptAllMirrors("POST", FakeService::kAllowedSniPath, Reply::json(200, R"({"snis":[]})"));
        windowAllowedDomains() = {QStringLiteral("tovra.test")};
        Preferences().remove(VpnKeysProvider::kStorageKey); // keys added by earlier tests
        m_ui = std::make_unique<UiWindow>(factories());
        QTRY_VERIFY(m_ui->states.vpnKeys().isLoaded());
    }
    void cleanup()
    {
        QStringList qrProblems;
        for (const QString &line : m_service->unexpected())
            if (line.contains(QLatin1String("qr_connect")))
                qrProblems << line;
        m_ui.reset();
        m_service.reset();
        windowAllowedDomains().clear();
        QCOMPARE(qrProblems, QStringList());
    }

    // The page's parts where the window puts them.
    void layout()
    {
        script(1000, Reply::json(404, "{}"));
        QrAddingKeyScreen *screen = openScreen();
        QVERIFY(screen);
        QCOMPARE(screen->size(), QSize(393, 752));
        QWidget *close = screen->findChild<QWidget *>(QStringLiteral("closeButton"));
        QWidget *bar = screen->findChild<QWidget *>(QStringLiteral("topBar"));
        QCOMPARE(bar->height(), 76);
        QCOMPARE(close->size(), QSize(40, 40));
        QCOMPARE(close->mapTo(bar, QPoint(40, 40)), QPoint(393 - 15, 76 - 15));
        QWidget *panel = screen->panel();
        QCOMPARE(panel->width(), 393 - 30);
        QCOMPARE(panel->mapTo(screen, QPoint()).x(), 15);
        auto *header = panel->findChild<FormHeader *>();
        QCOMPARE(header->titleLabel()->text(), m_ui->states.appState().text("addingKey"));
        auto *text = panel->findChild<QLabel *>(QStringLiteral("qrDescription"));
        QCOMPARE(text->text(), m_ui->states.appState().text("qrAddingKeyDescr"));
        auto *qr = panel->findChild<QLabel *>(QStringLiteral("qrCode"));
        QCOMPARE(qr->size(), QSize(256, 256));
        QCOMPARE(qr->mapTo(panel, QPoint(128, 0)).x(), panel->width() / 2);
        QVERIFY(qr->mapTo(panel, QPoint()).y() > text->mapTo(panel, QPoint(0, text->height())).y());

        // The language follows the application state.
        m_ui->states.appState().changeLocale(LocaleCustom::russian());
        QCOMPARE(header->titleLabel()->text(), QStringLiteral("Добавление ключа"));
        QCOMPARE(text->text(), m_ui->states.appState().text("qrAddingKeyDescr"));
        QVERIFY(text->text().startsWith(QStringLiteral("Откройте")));
    }

    // 425 once, then the key: the code shown on the screen is the secret the
    // back-end was given, the key is stored under its name and the page closes.
    void keyArrivesAndThePageCloses()
    {
        script(1, qrKeyReply(kOwnLink, kKeyName));
        QElapsedTimer clock;
        clock.start();
        QrAddingKeyScreen *screen = openScreen();
        QVERIFY(screen);
        const QString secret = screen->transferSecret();
        QCOMPARE(secret.size(), 128);
        const QImage shown = screen->grab().toImage();
        QCOMPARE(decode(shown), secret);

        QTRY_COMPARE_WITH_TIMEOUT(m_ui->nav().depth(), 1, 20000);
        QVERIFY(clock.elapsed() >= 2000); // one pause of two seconds after the 425
        QVERIFY(!m_ui->nav().topIsDialog());
        const auto &keys = m_ui->states.vpnKeys().vpnKeys();
        QCOMPARE(keys.size(), size_t(1));
        QCOMPARE(keys.front()->title, kKeyName);
        QCOMPARE(keys.front()->vlessStatics.front()->staticLink, kOwnLink);
        QTRY_COMPARE(polls(), 6);
        for (const Request &r : m_service->requests())
            if (r.path.contains(QLatin1String("qr_connect")))
                QCOMPARE(secretOf(r), secret);
        // A new screen has a new secret.
        QrAddingKeyScreen *second = openScreen();
        QVERIFY(second->transferSecret() != secret);
    }

    // Errors close the page, then the error dialog stays until "OK".
    void errorsCloseThePageAndWaitForOk_data()
    {
        QTest::addColumn<Reply>("registration");
        QTest::addColumn<Reply>("handover");
        QTest::addColumn<QString>("textKey");
        const Reply ok = QrTransferScript().registration;
        QTest::newRow("404 to the first poll") << ok << Reply::json(404, "{}") << "newQrConnectError";
        QTest::newRow("no mirror answers the registration") << silentReply() << Reply() << "newQrConnectError";
        QTest::newRow("200 without key_name")
            << ok << Reply::json(200, QJsonDocument(QJsonObject{{"key_value", kOwnLink}}).toJson()) << "newQrConnectError";
        QTest::newRow("unusable key_value") << ok << qrKeyReply(QStringLiteral("vless://nothing.tovra.test"), kKeyName)
                                            << "invalidKey";
    }
    void errorsCloseThePageAndWaitForOk()
    {
        QFETCH(Reply, registration);
        QFETCH(Reply, handover);
        QFETCH(QString, textKey);
        script(0, handover, registration);
        QPointer<QrAddingKeyScreen> screen = openScreen();
        QVERIFY(screen);

        QTRY_VERIFY_WITH_TIMEOUT(m_ui->nav().topIsDialog(), 20000);
        QWidget *dialog = m_ui->top();
        QCOMPARE(dialog->objectName(), QStringLiteral("errorDialog"));
        QCOMPARE(m_ui->nav().depth(), 2); // the main page and the dialog: the QR page has gone
        QTRY_VERIFY(!screen);
        auto *message = dialog->findChild<QLabel *>(QStringLiteral("dialogMessage"));
        QCOMPARE(message->text(), m_ui->states.appState().text(textKey));
        tapOutsideDialog(); // does not close it
        QTest::qWait(500);
        QCOMPARE(m_ui->top(), dialog);
        click(dialog->findChild<QWidget *>(QStringLiteral("dialogButton0")));
        QTRY_COMPARE(m_ui->nav().depth(), 1);
        QVERIFY(m_ui->states.vpnKeys().vpnKeys().empty());
    }

    // A key that is not the service's own: added only when the user takes the
    // risk; dismissed, the page stays with its code and asks nothing more.
    void foreignKey_data()
    {
        QTest::addColumn<bool>("takeTheRisk");
        QTest::newRow("dismissed") << false;
        QTest::newRow("risk taken") << true;
    }
    void foreignKey()
    {
        QFETCH(bool, takeTheRisk);
        script(0, qrKeyReply(kForeignLink, kKeyName));
        QPointer<QrAddingKeyScreen> screen = openScreen();
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(m_ui->nav().topIsDialog(), 20000);
        QWidget *dialog = m_ui->top();
        QCOMPARE(dialog->objectName(), QStringLiteral("alienKeyDialog"));
        if (takeTheRisk) {
            click(dialog->findChild<QWidget *>(QStringLiteral("dialogButton1")));
            QTRY_COMPARE(m_ui->nav().depth(), 1);
            QCOMPARE(m_ui->states.vpnKeys().vpnKeys().size(), size_t(1));
            QCOMPARE(m_ui->states.vpnKeys().vpnKeys().front()->title, kKeyName);
            return;
        }
        tapOutsideDialog();
        QTRY_COMPARE(m_ui->top(), static_cast<QWidget *>(screen.data()));
        QTRY_COMPARE(polls(), 3);
        QTest::qWait(2500); // longer than a pause between polls
        QCOMPARE(polls(), 3);
        QCOMPARE(m_ui->top(), static_cast<QWidget *>(screen.data()));
        QVERIFY(m_ui->states.vpnKeys().vpnKeys().empty());
        const int sent = m_service->requests().size();
        click(screen->findChild<QWidget *>(QStringLiteral("closeButton")));
        QTRY_COMPARE(m_ui->nav().depth(), 1);
        QTest::qWait(300);
        QCOMPARE(m_service->requests().size(), sent);
    }

    // The user closes the page while a poll is on its way; the poll then
    // brings a key (or fails): nothing is added and nothing is shown.
    void closedWhileAPollIsInFlight_data()
    {
        QTest::addColumn<Reply>("handover");
        QTest::addColumn<bool>("escape"); // closed with Esc, not the close button
        Reply key = qrKeyReply(kOwnLink, kKeyName);
        key.delayMs = 700;
        QTest::newRow("the key") << key << false;
        QTest::newRow("404") << Reply::json(404, "{}", 700) << false;
        QTest::newRow("the key, Esc") << key << true;
    }
    void closedWhileAPollIsInFlight()
    {
        QFETCH(Reply, handover);
        QFETCH(bool, escape);
        script(0, handover);
        QrAddingKeyScreen *screen = openScreen();
        QVERIFY(screen);
        QWidget *close = screen->findChild<QWidget *>(QStringLiteral("closeButton"));
        QTRY_COMPARE_WITH_TIMEOUT(polls(), 3, 20000); // on its way to each mirror, answered after 700 ms
        if (escape)
            QTest::keyClick(m_ui->window.get(), Qt::Key_Escape);
        else
            click(close);
        QCOMPARE(m_ui->nav().depth(), 1);
        const int sent = m_service->requests().size();
        QTest::qWait(2500);
        QCOMPARE(m_ui->nav().depth(), 1);
        QVERIFY(!m_ui->nav().topIsDialog());
        QVERIFY(m_ui->states.vpnKeys().vpnKeys().empty());
        QCOMPARE(m_service->requests().size(), sent);
    }
};

TOVRA_TEST_GUI_MAIN(TstQrAddingKeyScreen)
#include "tst_qr_adding_key_screen.moc"
