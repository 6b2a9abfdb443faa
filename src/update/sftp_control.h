#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace tovra {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#define TOVRA_SHUT_RDWR SD_BOTH
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#define TOVRA_SHUT_RDWR SHUT_RDWR
#endif

// An SFTP download's state shared between its owner and its thread.
struct SftpControl {
    std::mutex mutex;
    std::condition_variable taken; // a block was taken, or the download was cancelled
    bool cancelled = false;
    SocketHandle fd = kNoSocket; // the connection while it is open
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
    void setSocket(SocketHandle s)
    {
        std::lock_guard lock(mutex);
        fd = s;
        if (cancelled && fd != kNoSocket)
            ::shutdown(fd, TOVRA_SHUT_RDWR);
    }
    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            if (fd != kNoSocket)
                ::shutdown(fd, TOVRA_SHUT_RDWR);
        }
        taken.notify_all();
    }
};

} // namespace tovra
