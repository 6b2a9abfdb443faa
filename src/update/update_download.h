#pragma once

#include "backend/network_requests.h"
#include "core/settings.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace tovra {

class SftpDownload;

// What the download needs from the dialog that shows it.
struct UpdateDialogHooks {
    std::function<bool()> isShown;                  // the dialog is still shown
    std::function<void()> close;                    // closes the dialog (when there is a page to go back to)
    std::function<void(const QString &)> showError; // the error dialog over the window that is left
};

struct UpdateDownloadOptions {
    // SFTP: limit for connecting and for each later wait of the exchange.
    std::chrono::seconds sshTimeout{15};
    // HTTPS: the longest pause in which nothing arrives (the answer's
    // headers, the next piece of the body) before the source fails.
    std::chrono::milliseconds inactivityLimit{30000};
    // The largest installer taken from any source, well above a real one. A
    // larger file (announced or while it streams) fails that source as a
    // transport failure, and the next source is tried.
    qint64 maxInstallerBytes = kMaxInstallerBytes;
    // The run's registry of requests: follows the HTTPS stages; once it
    // closes or is gone, the download ends at its next step (none: never).
    NetworkRequestsRef requests;
    // The update hosts (reserve HTTPS, SFTP), the installer's publisher and
    // the extra CA certificates its signature may chain to.
    Settings settings;

    static constexpr qint64 kMaxInstallerBytes = 512LL * 1024 * 1024;
};

// The update dialog's state and steps: downloads the installer of another
// release into "update.exe" in the working directory, falling back from the
// given URL over HTTPS to the reserve update host over HTTPS and then to the
// update host over SFTP, checks the file's code signature and runs it with
// "/s".
//
// It can outlive its dialog: a dialog closed without Cancel leaves the
// download running; the installer is then not run. The dialog calls
// release() when it goes away; the object deletes itself once both the
// dialog is gone and nothing runs any more.
class UpdateDownload : public QObject {
    Q_OBJECT
public:
    using Options = UpdateDownloadOptions;

    UpdateDownload(QString url, UpdateDialogHooks hooks, Options options = Options(), QObject *parent = nullptr);
    ~UpdateDownload() override;

    const QString &url() const { return m_url; }
    qint64 totalBytes() const { return m_totalBytes; }
    qint64 receivedBytes() const { return m_receivedBytes; }
    // received × 100 / total, truncated and capped at 100; 0 while the size is unknown.
    int downloadPercent() const;
    // The chain of stages (download, installer) is still going.
    bool isRunning() const { return m_running; }
    bool wasCancelled() const { return m_cancelled; }

    // Starts downloadUpdate; only the first call counts.
    void start();
    // The Cancel button: ends everything at once, closes the dialog without
    // an error, and no later stage starts.
    void cancel();
    // The dialog is gone (closed or destroyed).
    void release();

    // The part of `url` from the first "WINDOWS_TovraVPN" to its end; empty
    // when the URL does not contain it.
    static QString fileNameTail(const QString &url);
    // "update.exe" in the working directory.
    static QString updateFilePath();
    // The error text for an installer that ended with `status` and
    // `exitCode`, having written to its error output or not; empty for a
    // clean end.
    static QString installerFailure(QProcess::ExitStatus status, int exitCode, bool wroteErrors);

signals:
    // totalBytes or receivedBytes changed.
    void progressChanged();

private:
    enum class RunAfter { DialogShown, OwnClose };

    QCoro::Task<> downloadUpdate();
    QCoro::Task<bool> downloadUpdateHTTPS(QString url);
    QCoro::Task<> downloadUpdateSFTP(QString tail);
    QCoro::Task<> runUpdate(RunAfter when);
    // The run is ending: its registry of requests has closed, or is gone.
    bool closing() const;
    // The common exit; false when the local file could not be closed.
    bool candel(QString error = QString());
    void setProgress(qint64 total, qint64 received);
    void endChain();

    QString m_url;
    UpdateDialogHooks m_hooks;
    Options m_options;
    QPointer<SftpDownload> m_sftp;           // the SSH connection
    std::unique_ptr<QFile> m_localFile;      // the SFTP download's writer
    QNetworkAccessManager *m_http = nullptr; // one per dialog, for both HTTPS stages
    QPointer<QNetworkReply> m_reply;         // the HTTPS download in progress
    bool m_httpClosed = false;
    qint64 m_totalBytes = 0;
    qint64 m_receivedBytes = 0;
    bool m_started = false;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_released = false;
};

} // namespace tovra
