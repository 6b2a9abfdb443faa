// The SSH client and, where the installer's signature is checked with
// OpenSSL, that check: code whose libraries the client loads only when an
// update is downloaded (see update_native.h).
#include "update/update_native.h"

#include "update/sftp_control.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>

#include <deque>
#include <vector>

namespace tovra::update_native {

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

// Runs on the download thread; every report goes through `events`.
void runSftp(const SftpSource &source, SftpControl &controlRef, const SftpEvents &events)
{
    using Failure = SftpDownload::Failure;
    SftpControl *const control = &controlRef;
    auto report = [&events](Failure failure, const QString &error) { events.finished(failure, error); };
    auto fail = [&](const QString &error) { report(Failure::Other, error); };

    Session s;
    // Forgotten before the session closes the socket, so that a late cancel()
    // never touches a number the system may have handed out again.
    struct ForgetSocket {
        SftpControl *control;
        ~ForgetSocket() { control->setSocket(kNoSocket); }
    } forgetSocket{control};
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
            events.sizeKnown(qint64(size));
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
        events.block(QByteArray(buffer.data(), qsizetype(n)), received);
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


} // namespace tovra::update_native

extern "C" TOVRA_UPDATE_NATIVE_EXPORT const tovra::update_native::Module *tovra_update_native_module()
{
    static const tovra::update_native::Module module{
        tovra::update_native::kVersion, &tovra::update_native::runSftp,
#ifdef _WIN32
        nullptr,
#else
        &tovra::update_native::checkSignatureWithOpenSsl,
#endif
    };
    return &module;
}
