#pragma once

#include <QString>

namespace tovra {

// An exclusive lock on "tovravpn.lock" beside the preference store, held by
// whichever process may write the store: the running client, or a command of
// tovravpn-cli that changes the keys. The system releases it when its holder
// ends, however it ends, so a killed process never leaves a stale lock.
class StoreLock {
public:
    StoreLock() = default;
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    // Takes the lock without waiting; false while another process holds it.
    // A lock file that cannot be created at all also gives false, with
    // error() set.
    bool tryLock();
    void unlock();
    bool isLocked() const;
    QString error() const { return m_error; }

    static QString path();

private:
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    QString m_error;
};

} // namespace tovra
