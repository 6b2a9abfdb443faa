// The preference file is read on a worker thread before the application
// object exists. The toolkit takes the first thread that makes an object for
// its main thread; when the read's thread won that race, the client later
// started timers "from another thread" and crashed while quitting. Here the
// read's thread is held inside the read (the store's file is a named pipe)
// while the application object is made, so the race is always lost by it.
//
// A program of its own: the application object must not exist before the
// preload, which a Qt Test program's main() would make.
#include "core/identity.h"
#include "core/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovra;

namespace {

QStringList g_warnings;

void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << message;
}

int fail(const char *what)
{
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    char homeTemplate[] = "/tmp/tovra-preload-XXXXXX";
    const char *home = ::mkdtemp(homeTemplate);
    if (!home)
        return fail("no temporary home");
    const QString homeDir = QFile::decodeName(home);
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", QFile::encodeName(homeDir + QStringLiteral("/.local/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(homeDir + QStringLiteral("/.config")));
    qInstallMessageHandler(&collect);
    setApplicationIdentity();

    // The store's file is a named pipe: the read opens it and then waits in
    // read() until the pipe's writer closes.
    const QString store = Preferences::filePath();
    QDir().mkpath(QFileInfo(store).absolutePath());
    const QByteArray storePath = QFile::encodeName(store);
    if (::mkfifo(storePath.constData(), 0600) != 0)
        return fail("mkfifo");

    PreferencePreload preload = Preferences::preload();
    // A non-blocking open for writing succeeds only once the reader has
    // opened the pipe, that is, once its file object exists.
    int writer = -1;
    for (int i = 0; i < 5000 && writer < 0; ++i) {
        writer = ::open(storePath.constData(), O_WRONLY | O_NONBLOCK);
        if (writer < 0 && errno == ENXIO)
            ::usleep(1000);
        else if (writer < 0)
            break;
    }
    if (writer < 0)
        return fail("the preload never opened the store");

    int result = 0;
    {
        // The read's thread is alive and has made its file object.
        QCoreApplication app(argc, argv);
        if (!g_warnings.isEmpty()) {
            std::fprintf(stderr, "warnings: %s\n", qPrintable(g_warnings.join(QStringLiteral(" | "))));
            result = fail("the application object was made off the toolkit's main thread");
        }
        if (app.thread() != QThread::currentThread())
            result = fail("the application object lives on another thread");

        const char text[] = "{}";
        if (::write(writer, text, sizeof(text) - 1) != ssize_t(sizeof(text) - 1))
            result = fail("write to the pipe");
        ::close(writer);
        preload = PreferencePreload();
    }
    ::unlink(storePath.constData());
    QDir(homeDir).removeRecursively();
    if (result == 0)
        std::printf("PASS: the caller of the preload stays the toolkit's main thread\n");
    return result;
}
