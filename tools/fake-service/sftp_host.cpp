#include "sftp_host.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovra::fake {

namespace {

const QString kSshd = QStringLiteral("/usr/sbin/sshd");

bool run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2 %3")
                     .arg(program, p.errorString(), QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool makeKey(const QString &path, QString *error)
{
    return run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path}, error);
}

// sshd accepts a chroot only when every folder on its path, from "/" down,
// is owned by root and writable by nobody else.
bool fitForChroot(const QString &folder, QString *why)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty()) {
        *why = QStringLiteral("%1 does not exist").arg(folder);
        return false;
    }
    QString path = canonical;
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            *why = QStringLiteral("cannot read %1").arg(path);
            return false;
        }
        if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            *why = QStringLiteral("%1 is not owned by root or is writable by others").arg(path);
            return false;
        }
        if (path == QLatin1String("/"))
            return true;
        path = QFileInfo(path).path();
    }
}

// Folders of hosts whose process has ended (killed before it could clean up).
void removeLeftovers(const QString &base)
{
    const QDir dir(base);
    const QStringList names = dir.entryList({QStringLiteral("sftp-host-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QStringList parts = name.split(QLatin1Char('-'));
        bool ok = false;
        const int pid = parts.size() >= 4 ? parts.at(2).toInt(&ok) : 0;
        if (ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            QDir(dir.absoluteFilePath(name)).removeRecursively();
    }
}

const QStringList &ownBases()
{
    // Root-owned folders outside any world-writable parent, in the order
    // tried when the caller's folder does not qualify (a clone under /tmp).
    static const QStringList bases{QStringLiteral("/run/tovra-sftp-hosts"), QStringLiteral("/var/lib/tovra-sftp-hosts"),
                                   QStringLiteral("/root/.cache/tovra-sftp-hosts")};
    return bases;
}

// A folder for the host's chroot: `preferred` when it qualifies, otherwise
// a folder of the host's own below a root-owned parent, made when `make`
// is set (without it, a missing one whose parent qualifies counts as found).
QString chrootBase(const QString &preferred, bool make, QString *why)
{
    QString reasons;
    if (!preferred.isEmpty()) {
        if (fitForChroot(preferred, why))
            return QFileInfo(preferred).canonicalFilePath();
        reasons = *why;
    }
    for (const QString &base : ownBases()) {
        QString whyNot;
        const QString parent = QFileInfo(base).path();
        if (!fitForChroot(parent, &whyNot)) {
            reasons += QStringLiteral("; ") + whyNot;
            continue;
        }
        if (!QFileInfo::exists(base) && !make)
            return base;
        if (!QFileInfo::exists(base) && ::mkdir(QFile::encodeName(base).constData(), 0755) != 0 && errno != EEXIST) {
            reasons += QStringLiteral("; cannot make %1").arg(base);
            continue;
        }
        if (!fitForChroot(base, &whyNot)) {
            reasons += QStringLiteral("; ") + whyNot;
            continue;
        }
        return base;
    }
    *why = QStringLiteral("no folder owned by root and writable by nobody else to chroot into (%1)")
               .arg(reasons.startsWith(QLatin1String("; ")) ? reasons.mid(2) : reasons);
    return QString();
}

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

SftpHost::SftpHost() = default;

SftpHost::~SftpHost()
{
    stop();
}

namespace {
// What the machine lacks for any host: sshd, or root for the chroot.
QString machineReason()
{
    if (!QFileInfo(kSshd).isExecutable())
        return QStringLiteral("OpenSSH's sshd is not installed (%1)").arg(kSshd);
    if (::geteuid() != 0)
        return QStringLiteral("the SFTP host chroots its sessions, which needs root");
    return QString();
}
} // namespace

QString SftpHost::unavailableReason()
{
    if (QString reason = machineReason(); !reason.isEmpty())
        return reason;
    QString why;
    if (chrootBase(QString(), false, &why).isEmpty())
        return why;
    return QString();
}

bool SftpHost::start(const QString &baseFolder, const Options &options, QString *error)
{
    if (QString reason = machineReason(); !reason.isEmpty()) {
        *error = reason;
        return false;
    }
    const QString base = chrootBase(baseFolder, true, error);
    if (base.isEmpty())
        return false;
    removeLeftovers(base);
    m_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/sftp-host-%1-XXXXXX").arg(::getpid()));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("cannot make a folder in %1").arg(base);
        return false;
    }
    const QString dir = m_dir->path();
    // The session's root: root-owned, writable by nobody else; "/files" inside.
    const QString root = dir + QStringLiteral("/root");
    if (!QDir().mkpath(root + QStringLiteral("/files")) ||
        !QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther)) {
        *error = QStringLiteral("cannot make the served folder");
        return false;
    }
    // sshd's privilege separation folder (made by the package's service
    // scripts, which do not run in a container).
    if (!QFileInfo::exists(QStringLiteral("/run/sshd")))
        QDir().mkpath(QStringLiteral("/run/sshd"));

    const QString hostKeyFile = dir + QStringLiteral("/host_key");
    const QString otherKeyFile = dir + QStringLiteral("/other_host_key");
    const QString clientKeyFile = dir + QStringLiteral("/client_key");
    if (!makeKey(hostKeyFile, error) || !makeKey(otherKeyFile, error) || !makeKey(clientKeyFile, error))
        return false;
    m_hostKey = QString::fromLatin1(readFile(hostKeyFile + QStringLiteral(".pub"))).trimmed();
    m_otherKey = QString::fromLatin1(readFile(otherKeyFile + QStringLiteral(".pub"))).trimmed();
    m_clientKey = QString::fromLatin1(readFile(clientKeyFile));
    const QString authorizedKeys = dir + QStringLiteral("/authorized_keys");
    QFile::copy(clientKeyFile + QStringLiteral(".pub"), authorizedKeys);

    const passwd *pw = ::getpwuid(::geteuid());
    m_user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("root");

    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        const QString config = dir + QStringLiteral("/sshd_config");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write %1").arg(config);
            return false;
        }
        QByteArray text;
        text += "Port " + QByteArray::number(m_port) + "\n";
        text += "ListenAddress 127.0.0.1\n";
        text += "HostKey " + QFile::encodeName(hostKeyFile) + "\n";
        text += "PidFile none\n";
        text += "AuthorizedKeysFile " + QFile::encodeName(authorizedKeys) + "\n";
        text += "StrictModes no\nUsePAM no\nUseDNS no\n";
        text += "PubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n";
        text += "PermitRootLogin prohibit-password\n";
        text += "AllowUsers " + m_user.toLocal8Bit() + "\n";
        text += "AllowTcpForwarding no\nX11Forwarding no\nPermitTTY no\n";
        text += "ChrootDirectory " + QFile::encodeName(root) + "\n";
        if (options.offerSftp)
            text += "Subsystem sftp internal-sftp\nForceCommand internal-sftp -R\n";
        else
            text += "ForceCommand /bin/false\n";
        text += "LogLevel VERBOSE\n";
        f.write(text);
        f.close();

        m_log.clear();
        m_sshd = std::make_unique<QProcess>();
        m_sshd->setProcessChannelMode(QProcess::SeparateChannels);
        m_sshd->setReadChannel(QProcess::StandardError); // its log (-e)
        // sshd ends with the process that runs the host, also when that one
        // is killed or crashes.
        m_sshd->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_sshd->start(kSshd, {"-D", "-e", "-f", config});
        if (!m_sshd->waitForStarted(10000)) {
            *error = QStringLiteral("sshd did not start: %1").arg(m_sshd->errorString());
            return false;
        }
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_sshd->state() == QProcess::Running && !m_log.contains("Server listening on")) {
            m_sshd->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            m_log += m_sshd->readAllStandardError();
        }
        if (m_log.contains("Server listening on"))
            return true;
        m_log += m_sshd->readAllStandardError();
        const bool portTaken = m_log.contains("Address already in use");
        *error = QStringLiteral("sshd did not get ready: %1").arg(QString::fromLocal8Bit(m_log).trimmed());
        stop();
        if (!portTaken)
            return false;
    }
    return false;
}

void SftpHost::stop()
{
    if (m_sshd) {
        if (m_sshd->state() != QProcess::NotRunning) {
            m_sshd->terminate();
            if (!m_sshd->waitForFinished(5000)) {
                m_sshd->kill();
                m_sshd->waitForFinished(5000);
            }
        }
        m_log += m_sshd->readAllStandardError();
        m_sshd.reset();
    }
}

QString SftpHost::filesDir() const
{
    return m_dir ? m_dir->path() + QStringLiteral("/root/files") : QString();
}

bool SftpHost::putFile(const QString &name, const QByteArray &data)
{
    const QString path = filesDir() + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QString SftpHost::log() const
{
    if (m_sshd)
        m_log += m_sshd->readAllStandardError();
    return QString::fromLocal8Bit(m_log);
}

void SftpHost::applyTo(Settings &settings) const
{
    settings.updateHost = QStringLiteral("127.0.0.1");
    settings.updatePort = m_port;
    settings.updateUser = m_user;
    settings.updatePrivateKey = m_clientKey;
    settings.updateHostKey = m_hostKey;
}

} // namespace tovra::fake
