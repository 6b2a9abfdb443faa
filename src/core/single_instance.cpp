#include "single_instance.h"

#include "debug.h"
#include "preferences.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace tovra {

namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "ok\n";
const QByteArray kEnding = "ending\n";

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName()
{
    const QByteArray digest =
        QCryptographicHash::hash(Preferences::filePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("tovravpn-") + QString::fromLatin1(digest);
}

bool SingleInstance::clientAnswers(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

SingleInstance::Claim SingleInstance::claim(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (m_lock.tryLock()) {
            listen();
            return Claim::primary;
        }
        if (!m_lock.error().isEmpty()) {
            // No lock can be had at all (an unwritable folder): nothing to
            // guard against that the store itself would not refuse.
            TDEBUG() << "Single instance not checked: " << m_lock.error();
            return Claim::primary;
        }
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(1000)) {
            socket.write(kShow);
            socket.waitForBytesWritten(1000);
            QByteArray answer;
            while (!answer.contains('\n') && socket.waitForReadyRead(2000))
                answer += socket.readAll();
            socket.abort();
            if (answer == kShown)
                return Claim::activated;
            // The running client is ending (or did not answer): its store
            // lock goes with it, so wait for that.
        }
        if (deadline.hasExpired())
            return Claim::busy;
        QThread::msleep(100);
    }
}

void SingleInstance::claimWhenFree()
{
    if (m_retry)
        return;
    m_retry = new QTimer(this);
    m_retry->setInterval(250);
    connect(m_retry, &QTimer::timeout, this, [this] {
        const Claim c = claim(0);
        if (c == Claim::busy)
            return;
        m_retry->deleteLater();
        m_retry = nullptr;
        emit claimed(c);
    });
    m_retry->start();
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    // Only this user may ask the client to come forward.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours: a socket file left by a killed client is stale.
    QLocalServer::removeServer(serverName());
    if (!m_server->listen(serverName())) {
        TDEBUG() << "Single instance socket not listening: " << m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // The only request there is; anything else is ignored.
                while (peer->canReadLine()) {
                    if (peer->readLine() != kShow)
                        continue;
                    const bool accepted = !m_accepts || m_accepts();
                    peer->write(accepted ? kShown : kEnding);
                    peer->flush();
                    if (accepted)
                        emit activationRequested();
                }
                if (peer->bytesAvailable() > 64)
                    peer->abort();
            });
        }
    });
    return true;
}

QString lockStoreForWriting(StoreLock &lock, int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (lock.tryLock())
            return QString();
        if (!lock.error().isEmpty())
            return QStringLiteral("the key store cannot be locked (") + lock.error() + QStringLiteral(")");
        if (SingleInstance::clientAnswers(500))
            return QStringLiteral("the Tovra VPN client is running: quit it first, since it would overwrite this change "
                                  "with its own copy of the keys at its next save");
        if (deadline.hasExpired())
            return QStringLiteral("the key store is in use by another program (another tovravpn-cli command?); try again");
        QThread::msleep(50);
    }
}

} // namespace tovra
