#pragma once

#include "core/settings.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace tovra::fake {

// The SFTP update host for tests and the demo: OpenSSH's sshd on a loopback
// port, with a host key and a client key made for this run, serving one
// folder read-only as "/files" (the session is chrooted into a folder that
// holds it, so paths are exactly the real host's). sshd runs until the
// object is destroyed.
//
// The chroot needs root: every folder on the path to the served tree must
// be owned by root and writable by nobody else. `baseFolder` is used when it
// is such a folder; otherwise (a checkout under /tmp, say) the host makes its
// folder under a root-owned one of its own ("/run/tovra-sftp-hosts"). The
// logged-in user is the one running the tests.
class SftpHost {
public:
    struct Options {
        bool offerSftp = true; // false: the host refuses the SFTP subsystem
    };

    SftpHost();
    ~SftpHost();
    SftpHost(const SftpHost &) = delete;
    SftpHost &operator=(const SftpHost &) = delete;

    // Why the host cannot run on this machine; empty when it can.
    static QString unavailableReason();

    bool start(const QString &baseFolder, QString *error) { return start(baseFolder, Options(), error); }
    bool start(const QString &baseFolder, const Options &options, QString *error);
    void stop();

    // Puts `data` at "/files/<name>" (sub-folders are made).
    bool putFile(const QString &name, const QByteArray &data);
    QString filesDir() const;

    quint16 port() const { return m_port; }
    QString user() const { return m_user; }
    QString hostKey() const { return m_hostKey; }       // "ssh-ed25519 AAAA..."
    QString otherHostKey() const { return m_otherKey; } // a key this host does not have
    QString clientPrivateKey() const { return m_clientKey; }
    // sshd's own log so far (standard error).
    QString log() const;

    // Points the update host settings here.
    void applyTo(Settings &settings) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_sshd;
    quint16 m_port = 0;
    QString m_user;
    QString m_hostKey;
    QString m_otherKey;
    QString m_clientKey;
    mutable QByteArray m_log;
};

} // namespace tovra::fake
