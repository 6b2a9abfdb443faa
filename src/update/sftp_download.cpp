#include "sftp_download.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#define TOVRA_SHUT_RDWR SD_BOTH
#else
#include <sys/socket.h>
#define TOVRA_SHUT_RDWR SHUT_RDWR
#endif

namespace tovra {

// Shared between the owner and the download thread.
struct SftpDownload::Control {
    std::mutex mutex;
    std::condition_variable taken; // a block was taken, or the download was cancelled
    bool cancelled = false;
    socket_t fd = SSH_INVALID_SOCKET; // the connection while it is open
    qint64 queued = 0;                // bytes of blocks sent to the owner and not yet taken

    // Counts a block on its way to the owner; first waits while `limit`
    // bytes or more are on their way. False once cancelled.
    bool queue(qint64 bytes, qint64 limit)
    {
        std::unique_lock lock(mutex);
        taken.wait(lock, [&] { return cancelled || queued < limit; });
        if (cancelled)
            return false;
        queued += bytes;
        return true;
    }
    void take(qint64 bytes)
    {
        {
            std::lock_guard lock(mutex);
            queued -= bytes;
        }
        taken.notify_all();
    }

    bool isCancelled()
    {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    void setSocket(socket_t s)
    {
        std::lock_guard lock(mutex);
        fd = s;
        if (cancelled && fd != SSH_INVALID_SOCKET)
            ::shutdown(fd, TOVRA_SHUT_RDWR);
    }
    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            if (fd != SSH_INVALID_SOCKET)
                ::shutdown(fd, TOVRA_SHUT_RDWR);
        }
        taken.notify_all();
    }
};

namespace {

struct Session {
    ssh_session session = nullptr;
    ssh_key privateKey = nullptr;
    ssh_key pinnedKey = nullptr;
    ssh_key serverKey = nullptr;
    sftp_session sftp = nullptr;
    sftp_file file = nullptr;
    ~Session()
    {
        if (file)
            sftp_close(file);
        if (sftp)
            sftp_free(sftp);
        ssh_key_free(serverKey);
        ssh_key_free(pinnedKey);
        ssh_key_free(privateKey);
        if (session) {
            if (ssh_is_connected(session))
                ssh_disconnect(session);
            ssh_free(session);
        }
    }
};

QString sshError(ssh_session session)
{
    const char *text = ssh_get_error(session);
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("unknown SSH error");
}

// The configured host key: "<type> <base64>[ <comment>]".
ssh_key importPinnedKey(const QString &line)
{
    const QStringList parts = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return nullptr;
    const enum ssh_keytypes_e type = ssh_key_type_from_name(parts[0].toLatin1().constData());
    if (type == SSH_KEYTYPE_UNKNOWN)
        return nullptr;
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(parts[1].toLatin1().constData(), type, &key) != SSH_OK)
        return nullptr;
    return key;
}

} // namespace

SftpDownload::SftpDownload(QObject *parent) : QObject(parent), m_control(std::make_shared<Control>())
{
    qRegisterMetaType<tovra::SftpDownload::Failure>();
    connect(this, &SftpDownload::finished, this, [this] { m_done = true; });
}

SftpDownload::~SftpDownload()
{
    m_control->cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void SftpDownload::start(const SftpSource &source)
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread(&SftpDownload::run, m_control, source, this);
}

void SftpDownload::cancel()
{
    m_control->cancel();
}

// Runs on the download thread. `self` lives until this returns (its
// destructor joins the thread); reports reach it only through queued calls.
void SftpDownload::run(std::shared_ptr<Control> control, SftpSource source, SftpDownload *self)
{
    auto report = [self](Failure failure, const QString &error) {
        QMetaObject::invokeMethod(
            self, [self, failure, error] { emit self->finished(failure, error); }, Qt::QueuedConnection);
    };
    auto fail = [&](const QString &error) { report(Failure::Other, error); };

    Session s;
    // Forgotten before the session closes the socket, so that a late cancel()
    // never touches a number the system may have handed out again.
    struct ForgetSocket {
        Control *control;
        ~ForgetSocket() { control->setSocket(SSH_INVALID_SOCKET); }
    } forgetSocket{control.get()};
    s.session = ssh_new();
    if (!s.session)
        return report(Failure::NoSession, QString());

    // Only what is set here counts: no ~/.ssh/config, no known_hosts file.
    const QByteArray host = source.host.toUtf8();
    const QByteArray user = source.user.toUtf8();
    const unsigned int port = unsigned(source.port);
    const long timeout = long(source.timeout.count());
    const int no = 0;
    ssh_options_set(s.session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    if (ssh_options_set(s.session, SSH_OPTIONS_HOST, host.constData()) != SSH_OK ||
        ssh_options_set(s.session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(s.session, SSH_OPTIONS_USER, user.constData()) != SSH_OK ||
        ssh_options_set(s.session, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK)
        return fail(sshError(s.session));
    ssh_options_set(s.session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s.session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");

    if (control->isCancelled())
        return fail(QStringLiteral("cancelled"));
    if (ssh_connect(s.session) != SSH_OK)
        return fail(sshError(s.session));
    control->setSocket(ssh_get_fd(s.session));

    // The host must present the pinned key before anything of ours is sent.
    s.pinnedKey = importPinnedKey(source.hostKey);
    if (!s.pinnedKey)
        return fail(QStringLiteral("the update host key setting cannot be read"));
    if (ssh_get_server_publickey(s.session, &s.serverKey) != SSH_OK)
        return fail(sshError(s.session));
    if (ssh_key_cmp(s.serverKey, s.pinnedKey, SSH_KEY_CMP_PUBLIC) != 0)
        return fail(QStringLiteral("the update host presented an unknown host key"));

    if (ssh_pki_import_privkey_base64(source.privateKey.toUtf8().constData(), nullptr, nullptr, nullptr, &s.privateKey) != SSH_OK)
        return fail(QStringLiteral("the update private key cannot be read"));
    if (ssh_userauth_publickey(s.session, nullptr, s.privateKey) != SSH_AUTH_SUCCESS)
        return fail(QStringLiteral("authentication failed: %1").arg(sshError(s.session)));

    s.sftp = sftp_new(s.session);
    if (!s.sftp || sftp_init(s.sftp) != SSH_OK)
        return report(Failure::NoSftp, QString());

    s.file = sftp_open(s.sftp, source.remotePath.toUtf8().constData(), O_RDONLY, 0);
    if (!s.file)
        return fail(QStringLiteral("%1 (SFTP error %2)").arg(sshError(s.session)).arg(sftp_get_error(s.sftp)));
    const QString tooLarge = QStringLiteral("the file is larger than %1 bytes").arg(source.maxBytes);
    if (sftp_attributes attributes = sftp_fstat(s.file)) {
        const bool sized = attributes->flags & SSH_FILEXFER_ATTR_SIZE;
        const quint64 size = attributes->size;
        sftp_attributes_free(attributes);
        if (sized) {
            if (size > quint64(source.maxBytes))
                return report(Failure::Stream, tooLarge);
            QMetaObject::invokeMethod(
                self, [self, size] { emit self->sizeKnown(qint64(size)); }, Qt::QueuedConnection);
        }
    }

    // Several reads are kept in flight, so that a distant host is not
    // asked one block per round trip; answers are taken in order.
    const uint32_t blockSize = uint32_t(qBound(4096, source.blockSize, 256 * 1024));
    std::vector<char> buffer(blockSize);
    std::deque<int> inFlight;
    qint64 received = 0;
    bool endSeen = false;
    auto streamError = [&] { return control->isCancelled() ? QStringLiteral("the connection was closed") : sshError(s.session); };
    auto request = [&] {
        while (!endSeen && inFlight.size() < size_t(qMax(1, source.readsInFlight))) {
            const int id = sftp_async_read_begin(s.file, blockSize);
            if (id < 0)
                return false;
            inFlight.push_back(id);
        }
        return true;
    };
    if (!request())
        return report(Failure::Stream, streamError());
    while (!inFlight.empty()) {
        const int id = inFlight.front();
        inFlight.pop_front();
        const int n = sftp_async_read(s.file, buffer.data(), blockSize, uint32_t(id));
        if (n < 0)
            return report(Failure::Stream, streamError());
        if (n == 0) {
            endSeen = true; // the answers still on their way say the same
            break;
        }
        // The stated size may be wrong, or the file may grow while it is read.
        if (received + n > source.maxBytes)
            return report(Failure::Stream, tooLarge);
        received += n;
        if (!control->queue(n, source.maxQueuedBytes))
            return report(Failure::Stream, streamError());
        QByteArray data(buffer.data(), qsizetype(n));
        QMetaObject::invokeMethod(
            self,
            [self, data, received, control] {
                emit self->block(data, received);
                control->take(data.size());
            },
            Qt::QueuedConnection);
        if (uint32_t(n) < blockSize) {
            // A short answer before the end: the reads after it started at
            // the wrong place. Take them off the line and go on from here.
            for (const int later : inFlight) {
                if (sftp_async_read(s.file, buffer.data(), blockSize, uint32_t(later)) < 0)
                    return report(Failure::Stream, streamError());
            }
            inFlight.clear();
            if (sftp_seek64(s.file, uint64_t(received)) < 0)
                return report(Failure::Stream, streamError());
        }
        if (!request())
            return report(Failure::Stream, streamError());
    }
    report(Failure::None, QString());
}

} // namespace tovra
