#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <thread>

namespace tovra {

// Where and how to fetch one file over SFTP.
struct SftpSource {
    QString host;
    int port = 22;
    QString user;
    QString privateKey; // OpenSSH private key, PEM text (never read from a file)
    QString hostKey;    // "ssh-ed25519 AAAA..." as in a known_hosts line: the key the host must present
    QString remotePath;
    // Limit for connecting and for each later wait of the SSH exchange.
    std::chrono::seconds timeout{15};
    int blockSize = 64 * 1024; // bytes asked for by one read
    int readsInFlight = 16;    // reads sent before the first answer is taken
    // The largest file taken: a larger one (by its stated size, or while it
    // streams) ends the download as a stream failure.
    qint64 maxBytes = 512LL * 1024 * 1024;
    // Bytes read but not yet taken by the owner's thread: reading pauses
    // while this much is on its way, so that a slow taker bounds the memory.
    qint64 maxQueuedBytes = 4 * 1024 * 1024;
};

// One SFTP download on a thread of its own (libssh blocks; one session is
// used from that thread only). Everything it reports arrives on the thread
// that owns this object, through queued calls, in the order it happened:
// sizeKnown (at most once), block (every piece read, in order), then
// finished exactly once, unless cancelled before. Reading stays at most
// maxQueuedBytes ahead of the blocks the owner's thread has taken.
class SftpDownload : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        None,
        NoSession, // the SSH client object could not be made
        NoSftp,    // the server offers no SFTP session
        Stream,    // the file's stream broke off while reading
        Other,     // connection, host key, authentication, opening the file
    };

    explicit SftpDownload(QObject *parent = nullptr);
    // Breaks off a running download and waits for its thread.
    ~SftpDownload() override;

    void start(const SftpSource &source);
    // Destroys the connection under the running download: it fails soon
    // after with a stream or connection error. Safe to call at any time.
    void cancel();
    bool isRunning() const { return m_thread.joinable() && !m_done; }

signals:
    void sizeKnown(qint64 size);
    void block(const QByteArray &data, qint64 receivedSoFar);
    void finished(tovra::SftpDownload::Failure failure, const QString &error);

private:
    struct Control;
    static void run(std::shared_ptr<Control> control, SftpSource source, SftpDownload *self);

    std::shared_ptr<Control> m_control;
    std::thread m_thread;
    bool m_done = false;
};

} // namespace tovra

Q_DECLARE_METATYPE(tovra::SftpDownload::Failure)
