// The update dialog over the real window, downloading from the fake
// service's update hosts and running the signed stand-in installer.

#include "ui_support.h"

#include "state/app_state.h"
#include "app/quit.h"
#include "backend/app_version.h"
#include "fake_service.h"
#include "installer_kit.h"
#include "sftp_host.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/form_header.h"
#include "ui/controls/my_button.h"
#include "ui/dialogs/new_version_dialog.h"
#include "ui/pages/routes.h"
#include "ui/widgets/blocking_overlay.h"

#include <QLabel>
#include <QTemporaryDir>

using namespace tovra;
using namespace tovra::test;
using fake::Reply;

namespace {

const QString kPublisher = QStringLiteral("Tovra Test Publisher");
const QString kInstallerName = QStringLiteral("WINDOWS_TovraVPN_1.5.0_setup.exe");

void tapVeil(UiWindow &ui)
{
    QTest::mouseClick(ui.nav().topWidget()->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
}

QStringList installerRuns()
{
    QFile f(QDir::current().absoluteFilePath(QStringLiteral("installer-runs.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TstNewVersionDialog : public QObject {
    Q_OBJECT

    QTemporaryDir m_signingDir;
    installer::CodeSigning m_signing;
    QByteArray m_program;
    std::unique_ptr<fake::FakeService> m_service;

    QByteArray installer(int exitCode = 0) const
    {
        installer::Behaviour b;
        b.exitCode = exitCode;
        return m_signing.sign(installer::withBehaviour(m_program, b), QStringLiteral("good"));
    }
    QString url() const { return m_service->updateBaseUrl() + kInstallerName; }
    void serveMain(const QByteArray &body, int chunkSize = 0, int chunkDelayMs = 0)
    {
        Reply r;
        r.body = body;
        r.chunkSize = chunkSize;
        r.chunkDelayMs = chunkDelayMs;
        m_service->script(QStringLiteral("update"), "GET", QStringLiteral("/files/") + kInstallerName, r);
    }
    static NewVersionDialog *dialogOf(UiWindow &ui) { return qobject_cast<NewVersionDialog *>(ui.top()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_signingDir.isValid());
        QString error;
        QVERIFY2(m_signing.create(m_signingDir.path(), &error), qPrintable(error));
        QVERIFY(m_signing.addSigner(QStringLiteral("good"), kPublisher));
        QFile program(QStringLiteral(TOVRA_INSTALLER_EXE));
        QVERIFY(program.open(QIODevice::ReadOnly));
        m_program = program.readAll();
    }

    void init()
    {
        enterUiInstallationDir();
        m_service = std::make_unique<fake::FakeService>();
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        Settings s = m_service->settings();
        s.installerPublisher = kPublisher;
        s.extraCaFiles << m_signing.caFile();
        trustExtraCaFiles(s.extraCaFiles);
        windowSettings() = s;
    }
    void cleanup() { m_service.reset(); }

    // The main page's update button opens the dialog with the offered
    // release's first URL; the text and the bar follow the download; Cancel
    // closes it without an error and nothing later starts.
    void progressThenCancel()
    {
        serveMain(installer() + QByteArray(512 * 1024, 'p'), 16 * 1024, 40);
        UiWindow ui;
        AppVersion current;
        AppVersion newer;
        newer.isStable = true;
        newer.downloadUrls = {url()};
        TestPeer::setReleases(ui.states.appVersion(), current, newer);
        auto *updateButton = ui.find<QWidget>(QStringLiteral("updateButton"));
        QVERIFY(updateButton);
        QTRY_VERIFY(updateButton->isVisible());
        click(updateButton);
        QTRY_VERIFY(dialogOf(ui));
        NewVersionDialog *dialog = dialogOf(ui);
        QCOMPARE(dialog->header()->titleLabel()->text(), QStringLiteral("update.exe"));
        QVERIFY(dialog->header()->closeButton());
        auto *text = dialog->findChild<QLabel *>(QStringLiteral("updateProgressText"));
        auto *bar = dialog->findChild<UpdateProgressBar *>(QStringLiteral("updateProgressBar"));
        QVERIFY(text && bar);
        const QString loading = ui.states.appState().text(QStringLiteral("loading"));
        QCOMPARE(text->text(), loading + QStringLiteral(" 0%..."));
        QCOMPARE(bar->filledSegments(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(!dialog->download() || dialog->download()->downloadPercent() >= 30, 20000);
        QVERIFY2(dialog->download(), "the download ended early");
        const int percent = dialog->download()->downloadPercent();
        QVERIFY(percent < 100);
        QCOMPARE(text->text(), loading + QStringLiteral(" %1%...").arg(percent));
        QCOMPARE(bar->filledSegments(), (percent + 4) / 5);
        ui.window->grab().save(QDir::current().absoluteFilePath(QStringLiteral("new-version.png")));

        auto *cancel = dialog->findChild<MyButton *>(QStringLiteral("dialogButton0"));
        QVERIFY(cancel);
        QCOMPARE(cancel->label(), ui.states.appState().text(QStringLiteral("cancel")));
        click(cancel);
        QTRY_COMPARE(ui.nav().depth(), 1);
        QTest::qWait(300);
        QCOMPARE(ui.nav().depth(), 1); // no error dialog
        QCOMPARE(m_service->requests(QStringLiteral("reserve")).size(), 0);
        QCOMPARE(installerRuns(), QStringList());
    }

    // The installer fails after an HTTPS download: the dialog closes and the
    // error dialog names the exit code.
    void installerFailureShowsError()
    {
        serveMain(installer(2));
        UiWindow ui;
        showNewVersionDialog(ui.window->rootScreen(), ui.states, url());
        QTRY_VERIFY_WITH_TIMEOUT(ui.top()->objectName() == QStringLiteral("errorDialog"), 30000);
        QCOMPARE(ui.nav().depth(), 2);
        QCOMPARE(ui.top()->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(),
                 QStringLiteral("Error: run update failed. Exit code: 2"));
        QCOMPARE(installerRuns(), QStringList{QStringLiteral("/s")});
    }

    // The forbidden-version layer's "update" opens the dialog above the
    // layer, with the new release's first URL.
    void forbiddenLayerOpensDialog()
    {
        serveMain(installer() + QByteArray(256 * 1024, 'f'), 16 * 1024, 40);
        UiWindow ui;
        AppVersion current;
        current.isForbidden = true;
        AppVersion newer;
        newer.isStable = true;
        newer.downloadUrls = {url(), QStringLiteral("https://second.invalid/WINDOWS_TovraVPN_x.exe")};
        TestPeer::setReleases(ui.states.appVersion(), current, newer);
        auto *layer = ui.find<BlockingOverlay>(QStringLiteral("forbiddenOverlay"));
        QTRY_VERIFY(layer->isVisible());
        auto *update = layer->findChild<MyButton *>(QStringLiteral("dialogButton0"));
        QTRY_VERIFY(update && update->isVisible());
        click(update);
        QTRY_VERIFY(dialogOf(ui));
        NewVersionDialog *dialog = dialogOf(ui);
        QVERIFY2(dialog->download(), "the download ended early");
        QCOMPARE(dialog->download()->url(), url());
        QTRY_VERIFY(dialog->isVisible());
        // Drawn above the layer: a click on its Cancel reaches it.
        auto *cancel = dialog->findChild<MyButton *>(QStringLiteral("dialogButton0"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->download() || dialog->download()->receivedBytes() > 0, 20000);
        QVERIFY2(dialog->download(), "the download ended early");
        QWidget *hit = ui.window->childAt(cancel->mapTo(ui.window.get(), cancel->rect().center()));
        QVERIFY(hit == cancel || cancel->isAncestorOf(hit));
        click(cancel);
        QTRY_COMPARE(ui.nav().depth(), 1);
    }

    // After the SFTP download the dialog closes before the installer runs;
    // an installer that then fails is reported over the window.
    void sftpInstallerFailureOverWindow()
    {
        const QString skip = fake::SftpHost::unavailableReason();
        if (!skip.isEmpty())
            QSKIP(qPrintable(skip));
        m_service->script(QStringLiteral("update"), "GET", QStringLiteral("/files/") + kInstallerName, Reply::json(404, ""));
        m_service->script(QStringLiteral("reserve"), "GET", QStringLiteral("/files/") + kInstallerName, Reply::json(404, ""));
        fake::SftpHost host;
        QString error;
        QVERIFY2(host.start(QDir(QStringLiteral(TOVRA_RUN_DIR)).absoluteFilePath(QStringLiteral("..")), &error),
                 qPrintable(error));
        QVERIFY(host.putFile(kInstallerName, installer(4)));
        host.applyTo(windowSettings());

        UiWindow ui;
        showNewVersionDialog(ui.window->rootScreen(), ui.states, url());
        QTRY_VERIFY_WITH_TIMEOUT(ui.top()->objectName() == QStringLiteral("errorDialog"), 30000);
        QCOMPARE(ui.nav().depth(), 2); // the update dialog is gone, the error is over the main window
        QCOMPARE(ui.top()->findChild<QLabel *>(QStringLiteral("dialogMessage"))->text(),
                 QStringLiteral("Error: run update failed. Exit code: 4"));
        QCOMPARE(installerRuns(), QStringList{QStringLiteral("/s")});
    }

    // A click on the veil closes the dialog; the download goes on to its
    // end, the installer is not run and nothing is shown.
    void veilClickLeavesDownloadRunning()
    {
        const QByteArray body = installer() + QByteArray(256 * 1024, 'v');
        serveMain(body, 16 * 1024, 30);
        UiWindow ui;
        showNewVersionDialog(ui.window->rootScreen(), ui.states, url());
        QTRY_VERIFY(dialogOf(ui));
        QPointer<UpdateDownload> download = dialogOf(ui)->download();
        // A download that has already ended (a source that failed at once)
        // fails this case, not the whole program.
        QVERIFY2(download, "the download ended before it received anything");
        QTRY_VERIFY_WITH_TIMEOUT(!download || download->receivedBytes() > 0, 20000);
        QVERIFY2(download, "the download ended before it received anything");
        tapVeil(ui);
        QTRY_COMPARE(ui.nav().depth(), 1);
        QVERIFY(download);                          // still at work
        QTRY_VERIFY_WITH_TIMEOUT(!download, 30000); // gone once the download has ended
        QFile file(UpdateDownload::updateFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        QCOMPARE(installerRuns(), QStringList());
        QCOMPARE(ui.nav().depth(), 1);
    }

    void endOfRunStopsDownload_data()
    {
        QTest::addColumn<bool>("sftp");
        QTest::newRow("https") << false;
        QTest::newRow("sftp") << true;
    }

    // The end of the run (as after the event loop) with a download under
    // way, over HTTPS or (both HTTPS hosts failing) over SFTP: the download
    // stops with the network and reaches the dialog no more once the state
    // objects the dialog reads are gone; no further host is tried, nothing
    // is shown and no installer runs.
    void endOfRunStopsDownload()
    {
        QFETCH(bool, sftp);
        std::unique_ptr<fake::SftpHost> host;
        if (sftp) {
            const QString skip = fake::SftpHost::unavailableReason();
            if (!skip.isEmpty())
                QSKIP(qPrintable(skip));
            m_service->script(QStringLiteral("update"), "GET", QStringLiteral("/files/") + kInstallerName, Reply::json(404, ""));
            m_service->script(QStringLiteral("reserve"), "GET", QStringLiteral("/files/") + kInstallerName, Reply::json(404, ""));
            host = std::make_unique<fake::SftpHost>();
            QString error;
            QVERIFY2(host->start(QDir(QStringLiteral(TOVRA_RUN_DIR)).absoluteFilePath(QStringLiteral("..")), &error),
                     qPrintable(error));
            QVERIFY(host->putFile(kInstallerName, installer() + QByteArray(96 * 1024 * 1024, 's')));
            host->applyTo(windowSettings());
        } else {
            serveMain(installer() + QByteArray(8 * 1024 * 1024, 'q'), 4 * 1024, 2);
        }
        UiWindow ui;
        showNewVersionDialog(ui.window->rootScreen(), ui.states, url());
        QTRY_VERIFY(dialogOf(ui));
        QPointer<UpdateDownload> download = dialogOf(ui)->download();
        // A download that has already ended (a source that failed at once)
        // fails this case, not the whole program.
        QVERIFY2(download, "the download ended before it received anything");
        QTRY_VERIFY_WITH_TIMEOUT(!download || download->receivedBytes() > 0, 20000);
        QVERIFY2(download, "the download ended before it received anything");
        const int reserveRequests = int(m_service->requests(QStringLiteral("reserve")).size());
        // Connected after the dialog's own listener: it sees what the dialog
        // was handed.
        QPointer<AppState> appState = &ui.states.appState();
        int progressWithoutState = 0;
        connect(download, &UpdateDownload::progressChanged, this, [&] {
            if (!appState)
                ++progressWithoutState;
        });

        releaseNetworkAtExit(ui.states);
        QVERIFY(!appState);
        QCOMPARE(progressWithoutState, 0);
        // Nothing moves later either.
        QTest::qWait(500);
        QCOMPARE(progressWithoutState, 0);
        QVERIFY(dialogOf(ui)); // no error dialog over it
        QCOMPARE(m_service->requests(QStringLiteral("reserve")).size(), reserveRequests);
        QCOMPARE(installerRuns(), QStringList());
    }
};

TOVRA_TEST_GUI_MAIN(TstNewVersionDialog)
#include "tst_new_version_dialog.moc"
