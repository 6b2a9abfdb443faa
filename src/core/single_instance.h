#pragma once

#include "store_lock.h"

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QTimer;

namespace tovra {

// One client per preference store: two clients would each save their own
// copy of the keys over the other's. The first client holds the store lock
// and listens on a local socket named after the store; a later start finds
// the lock taken, asks the running client to come to the front, and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        primary,   // this is the only client: go on
        activated, // another client runs and was asked to come to the front
        busy,      // the store is held by something that does not answer (a long tovravpn-cli command)
    };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Claims the store, waiting up to waitMs for a holder that does not
    // answer (a command of tovravpn-cli ends within moments; a client that
    // is just starting listens within moments).
    Claim claim(int waitMs = 10000);

    // After a claim that found the store busy: keeps claiming on the event
    // loop, a few times a second, until the store is this client's
    // (claimed(primary)) or a client that answers runs (claimed(activated)).
    void claimWhenFree();

    // The local socket's name: the same for every process using the same
    // preference store, different for another store.
    static QString serverName();
    // True when a client that holds the store answers on its socket.
    static bool clientAnswers(int timeoutMs = 1000);

    // Whether this client comes forward when a later start asks; a client
    // that is ending says no, and the later start waits for the store
    // instead of ending too. Yes by default.
    void setAcceptsActivation(std::function<bool()> accepts) { m_accepts = std::move(accepts); }

signals:
    // A later start asked this client to come to the front.
    void activationRequested();
    // The end of claimWhenFree().
    void claimed(tovra::SingleInstance::Claim claim);

private:
    bool listen();

    StoreLock m_lock;
    QLocalServer *m_server = nullptr;
    QTimer *m_retry = nullptr;
    std::function<bool()> m_accepts;
};

// For the commands of tovravpn-cli that change the stored keys: takes the
// store lock, or says why it cannot (the client runs, or another command
// holds it longer than waitMs). The lock is held until the object is gone.
QString lockStoreForWriting(StoreLock &lock, int waitMs = 5000);

} // namespace tovra
