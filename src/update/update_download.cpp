#include "update_download.h"

#include "backend/network_requests.h"
#include "core/debug.h"
#include "core/log.h"
#include "core/settings.h"
#include "update/installer_signature.h"
#include "update/sftp_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

namespace tovra {

namespace {

const QString kTailStart = QStringLiteral("WINDOWS_TovraVPN");

// The tail names a file under the update hosts' folders; it may not climb
// out of them.
bool isAcceptableTail(const QString &tail)
{
    const QStringList segments = tail.split(QRegularExpression(QStringLiteral("[/\\\\?#]")));
    return !segments.contains(QStringLiteral("..")) && !segments.contains(QStringLiteral("."));
}

// Every occurrence of the reserve host's name replaced by "reserve".
QString hideReserveHost(QString text, const QString &reserveBaseUrl)
{
    const QString host = QUrl(reserveBaseUrl).host();
    if (!host.isEmpty())
        text.replace(host, QStringLiteral("reserve"), Qt::CaseInsensitive);
    return text;
}

} // namespace

UpdateDownload::UpdateDownload(QString url, UpdateDialogHooks hooks, Options options, QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_hooks(std::move(hooks)), m_options(options),
      m_http(new QNetworkAccessManager(this))
{
    m_http->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateDownload::~UpdateDownload() = default;

int UpdateDownload::downloadPercent() const
{
    if (m_totalBytes <= 0)
        return 0;
    return int(qMin<qint64>(100, m_receivedBytes * 100 / m_totalBytes));
}

QString UpdateDownload::fileNameTail(const QString &url)
{
    const qsizetype at = url.indexOf(kTailStart);
    return at < 0 ? QString() : url.mid(at);
}

QString UpdateDownload::updateFilePath()
{
    return QDir::current().absoluteFilePath(QStringLiteral("update.exe"));
}

void UpdateDownload::start()
{
    if (m_started)
        return;
    m_started = true;
    m_running = true;
    downloadUpdate();
}

void UpdateDownload::cancel()
{
    m_cancelled = true;
    candel();
}

void UpdateDownload::release()
{
    m_released = true;
    if (!m_running)
        deleteLater();
}

void UpdateDownload::endChain()
{
    m_running = false;
    if (m_released)
        deleteLater();
}

void UpdateDownload::setProgress(qint64 total, qint64 received)
{
    if (total == m_totalBytes && received == m_receivedBytes)
        return;
    m_totalBytes = total;
    m_receivedBytes = received;
    emit progressChanged();
}

QCoro::Task<> UpdateDownload::downloadUpdate()
{
    // Every stage ends before the next begins; Cancel ends the chain.
    if (co_await downloadUpdateHTTPS(m_url)) {
        co_await runUpdate(RunAfter::DialogShown);
        co_return endChain();
    }
    // The client is ending (its network closed): no further host is tried.
    const QString tail = fileNameTail(m_url);
    if (m_cancelled || closing() || tail.isEmpty())
        co_return endChain();
    if (co_await downloadUpdateHTTPS(m_options.settings.reserveUpdateBaseUrl + tail)) {
        co_await runUpdate(RunAfter::DialogShown);
        co_return endChain();
    }
    if (m_cancelled || closing())
        co_return endChain();
    co_await downloadUpdateSFTP(tail);
    endChain();
}

bool UpdateDownload::closing() const
{
    return m_options.requests.isClosing();
}

QCoro::Task<bool> UpdateDownload::downloadUpdateHTTPS(QString url)
{
    const bool main = url == m_url;
    setProgress(0, 0);

    QString error;
    if (m_httpClosed) {
        error = QStringLiteral("the HTTP client is closed");
    } else if (!main && !isAcceptableTail(fileNameTail(m_url))) {
        error = QStringLiteral("the file name is not acceptable");
    } else {
        QNetworkRequest request{QUrl(url)};
        // Uncompressed, so that the announced length is the file's size.
        request.setRawHeader("Accept-Encoding", "identity");
        // No limit on the whole download, but a host that sends nothing for
        // a while ends the stage: the next source is tried.
        request.setTransferTimeout(int(m_options.inactivityLimit.count()));
        QNetworkReply *reply = m_http->get(request);
        m_reply = reply;
        // Aborted with the client's other requests when it ends: the download
        // is over before the state objects the dialog reads are destroyed.
        m_options.requests.track(reply);
        // Qt's own buffer stays small: the rest waits in the socket until it
        // is written to the file.
        reply->setReadBufferSize(256 * 1024);

        QFile file(updateFilePath());
        QString writeError;
        qint64 written = 0;
        auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
        auto isSuccess = [status] { return status() >= 200 && status() <= 299; };
        auto openFile = [&] {
            if (file.isOpen())
                return true;
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return true;
            writeError = QStringLiteral("update.exe cannot be written: %1").arg(file.errorString());
            return false;
        };
        // Ends the stage with `why`. Not from inside the reply's own signal:
        // aborted once it has returned. Meanwhile the reply buffers at most
        // its read buffer.
        auto failSoon = [&writeError, reply](const QString &why) {
            if (!writeError.isEmpty())
                return;
            writeError = why;
            QTimer::singleShot(0, reply, [reply] {
                if (reply->isRunning())
                    reply->abort();
            });
        };
        const qint64 maxBytes = m_options.maxInstallerBytes;
        const QString tooLarge = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
        auto checkHeaders = [&] {
            // A redirect's own headers do not count; only the answer that is read.
            if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
                reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
                return;
            // A failed answer ends the stage at its headers: its body is not
            // the file, and a body left unread would hold the reply open.
            if (!isSuccess()) {
                QString text = QStringLiteral("HTTP status %1").arg(status());
                const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
                if (!reason.isEmpty())
                    text += QLatin1Char(' ') + reason;
                return failSoon(text + QStringLiteral(" from ") + reply->url().toString(QUrl::RemoveUserInfo));
            }
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes)
                failSoon(tooLarge);
        };
        connect(reply, &QNetworkReply::metaDataChanged, this, checkHeaders);
        auto takeData = [&] {
            if (!writeError.isEmpty() || !isSuccess())
                return;
            if (written + reply->bytesAvailable() > maxBytes)
                return failSoon(tooLarge);
            const QByteArray data = reply->readAll();
            if (!openFile() || file.write(data) != data.size()) {
                if (writeError.isEmpty())
                    writeError = QStringLiteral("update.exe cannot be written: %1").arg(file.errorString());
                reply->abort();
                return;
            }
            written += data.size();
            // -1 when the length is not announced (or the body comes compressed).
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            setProgress(length.isValid() ? length.toLongLong() : -1, written);
        };
        connect(reply, &QNetworkReply::readyRead, this, takeData);

        // The transfer limit ran out: Qt breaks the reply off as if it were
        // cancelled, though neither Cancel nor the end of the run did.
        auto inactive = [this, reply] {
            const QNetworkReply::NetworkError e = reply->error();
            return (e == QNetworkReply::OperationCanceledError || e == QNetworkReply::TimeoutError) && !m_httpClosed &&
                   !closing();
        };
        co_await qCoro(reply).waitForFinished();
        disconnect(reply, nullptr, this, nullptr);
        if (reply->error() == QNetworkReply::NoError)
            takeData();

        if (!writeError.isEmpty())
            error = writeError;
        else if (inactive())
            error = QStringLiteral("nothing arrived for %1 ms").arg(m_options.inactivityLimit.count());
        else if (reply->error() != QNetworkReply::NoError)
            error = reply->errorString();
        else if (!isSuccess())
            error = QStringLiteral("HTTP status %1").arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        else if (!openFile() || !file.flush())
            error = QStringLiteral("update.exe cannot be written: %1").arg(file.errorString());
        file.close();
        if (m_reply == reply)
            m_reply = nullptr;
        reply->deleteLater();
    }

    if (error.isEmpty())
        co_return true;
    Log::log(QStringLiteral("Download update from %1 domain error: %2")
                 .arg(main ? QStringLiteral("main") : QStringLiteral("reserve"),
                      hideReserveHost(error, m_options.settings.reserveUpdateBaseUrl)));
    co_return false;
}

QCoro::Task<> UpdateDownload::downloadUpdateSFTP(QString tail)
{
    const Settings &settings = m_options.settings;
    setProgress(0, 0);

    auto fail = [this](const QString &error) {
        TDEBUG() << "SFTP ERROR: " << error;
        candel(QStringLiteral("Download update file error: ") + error);
    };

    auto *sftp = new SftpDownload(this);
    m_sftp = sftp;
    m_localFile = std::make_unique<QFile>(updateFilePath());
    if (!m_localFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString error = QStringLiteral("update.exe cannot be written: %1").arg(m_localFile->errorString());
        m_localFile.reset();
        fail(error);
        delete sftp;
        co_return;
    }
    if (!isAcceptableTail(tail)) {
        fail(QStringLiteral("the file name is not acceptable"));
        delete sftp;
        co_return;
    }

    // The SFTP download is no request of the network the end of the run
    // closes: once the client is ending it is broken off here, and what it
    // still reports reaches no screen (the state objects they read may be
    // gone by then).
    QString writeError;
    connect(sftp, &SftpDownload::sizeKnown, this, [this, sftp](qint64 size) {
        if (closing())
            return sftp->cancel();
        setProgress(size, m_receivedBytes);
    });
    connect(sftp, &SftpDownload::block, this, [this, sftp, &writeError](const QByteArray &data, qint64 receivedSoFar) {
        if (closing())
            return sftp->cancel();
        if (!m_localFile || !writeError.isEmpty())
            return; // closed by candel, or already failed
        if (m_localFile->write(data) != data.size()) {
            writeError = QStringLiteral("update.exe cannot be written: %1").arg(m_localFile->errorString());
            sftp->cancel();
            return;
        }
        setProgress(m_totalBytes, receivedSoFar);
    });

    SftpSource source;
    source.host = settings.updateHost;
    source.port = settings.updatePort;
    source.user = settings.updateUser;
    source.privateKey = settings.updatePrivateKey;
    source.hostKey = settings.updateHostKey;
    source.remotePath = QStringLiteral("/files/") + tail;
    source.timeout = m_options.sshTimeout;
    source.maxBytes = m_options.maxInstallerBytes;
    sftp->start(source);

    const auto [failure, streamError] = co_await qCoro(sftp, &SftpDownload::finished);
    disconnect(sftp, nullptr, this, nullptr);
    sftp->deleteLater();
    if (closing()) {
        m_localFile.reset(); // closed; neither an error nor the installer is shown
        co_return;
    }

    QString error = streamError;
    SftpDownload::Failure kind = failure;
    if (!writeError.isEmpty()) {
        kind = SftpDownload::Failure::Stream;
        error = writeError;
    }
    switch (kind) {
    case SftpDownload::Failure::None: {
        // The dialog closes first; the installer runs after it, unless the
        // user closed the dialog before the download ended.
        const bool shown = m_hooks.isShown && m_hooks.isShown();
        if (candel() && shown && !m_cancelled)
            co_await runUpdate(RunAfter::OwnClose);
        break;
    }
    case SftpDownload::Failure::NoSession:
        if (!error.isEmpty())
            TDEBUG() << "SFTP: " << error;
        candel(QStringLiteral("Error: ssh socket was not created"));
        break;
    case SftpDownload::Failure::NoSftp:
        candel(QStringLiteral("Error: sftp client was not created"));
        break;
    case SftpDownload::Failure::Stream:
        TDEBUG() << "onError: " << error;
        candel(QStringLiteral("Download update file error: ") + error);
        break;
    case SftpDownload::Failure::Other:
        fail(error);
        break;
    }
}

QCoro::Task<> UpdateDownload::runUpdate(RunAfter when)
{
    // After the SFTP download the dialog has been closed by the download
    // itself; failures are then shown over the window that is left.
    auto fail = [this, when](const QString &error) {
        if (when == RunAfter::OwnClose) {
            candel();
            if (m_hooks.showError)
                m_hooks.showError(error);
        } else {
            candel(error);
        }
    };

    if (when == RunAfter::DialogShown && !(m_hooks.isShown && m_hooks.isShown()))
        co_return;
    const QString path = updateFilePath();
    if (!QFileInfo(path).isFile())
        co_return fail(QStringLiteral("Update file not found"));

    const Settings &settings = m_options.settings;
    const Status signature = checkInstallerSignature(path, settings.installerPublisher, settings.extraCaFiles);
    if (!signature) {
        Log::log(QStringLiteral("Update file signature check failed: %1").arg(signature.error()));
        co_return fail(QStringLiteral("Error: the update file failed the signature check: %1").arg(signature.error()));
    }

#ifndef _WIN32
    QFile file(path);
    if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser))
        co_return fail(QStringLiteral("Run update unknown error: ") + file.errorString());
#endif

    QProcess process;
    process.setProgram(path);
    process.setArguments({QStringLiteral("/s")});
    process.start();
    if (!process.waitForStarted(-1))
        co_return fail(QStringLiteral("Run update unknown error: ") + process.errorString());
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(process).waitForFinished(-1);
    const QString failure =
        installerFailure(process.exitStatus(), process.exitCode(), !process.readAllStandardError().isEmpty());
    if (!failure.isEmpty())
        co_return fail(failure);
    // Exit code 0 and silent: the installer takes it from here.
}

QString UpdateDownload::installerFailure(QProcess::ExitStatus status, int exitCode, bool wroteErrors)
{
    // A crash is an end with a code like any other: on Windows its status
    // (0x80000000 and above, an access violation say), on Linux the signal
    // that ended it. Windows codes are unsigned 32-bit numbers.
    if (status == QProcess::CrashExit || exitCode != 0)
        return QStringLiteral("Error: run update failed. Exit code: %1").arg(quint32(exitCode));
    if (wroteErrors)
        return QStringLiteral("Error: run update failed");
    return QString();
}

bool UpdateDownload::candel(QString error)
{
    // Breaks off an HTTPS download in progress; no later request starts.
    m_httpClosed = true;
    if (m_reply)
        m_reply->abort();

    // Destroys the SSH connection: a running SFTP read fails soon after.
    if (m_sftp)
        m_sftp->cancel();

    bool closed = true;
    if (m_localFile) {
        if (!m_localFile->flush())
            closed = false;
        m_localFile->close();
        if (m_localFile->error() != QFileDevice::NoError)
            closed = false;
        m_localFile.reset();
        if (!closed)
            error = QStringLiteral("Close local file error");
    }

    if (m_hooks.isShown && m_hooks.isShown()) {
        if (m_hooks.close)
            m_hooks.close();
        if (!error.isEmpty() && m_hooks.showError)
            m_hooks.showError(error);
    }
    return closed;
}

} // namespace tovra
