/*
 * Qt's message handler is a plain function, so the captured lines and the options live in globals
 * shared by all captures. The constructor empties the list and installs the handler, which stores
 * matching messages and passes them on. The destructor restores the previous handler but leaves
 * the lines readable.
 */
#include "debug_capture.h"

#include <QMutex>
#include <QMutexLocker>

namespace tovra::test {

namespace {

QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
bool g_allCategories = false;
bool g_echo = true;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages can come from several threads, hence the mutex. It is released before the message
    // is forwarded.
    if (g_allCategories || (context.category && QLatin1String(context.category) == QLatin1String("tovra"))) {
        QMutexLocker lock(&g_mutex);
        g_lines << message;
    }
    if (g_echo && g_previous)
        g_previous(type, context, message);
}

} // namespace

DebugCapture::DebugCapture(Categories categories, Echo echo)
{
    clear();
    g_allCategories = categories == Categories::All;
    g_echo = echo == Echo::On;
    g_previous = qInstallMessageHandler(&handler);
}

DebugCapture::~DebugCapture()
{
    qInstallMessageHandler(g_previous);
}

QStringList DebugCapture::lines()
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList DebugCapture::startingWith(const QString &prefix)
{
    QStringList out;
    // lines() returns a copy, so the search runs without holding the mutex.
    for (const QString &l : lines())
        if (l.startsWith(prefix))
            out << l;
    return out;
}

bool DebugCapture::noneContains(const QString &text)
{
    for (const QString &l : lines())
        if (l.contains(text))
            return false;
    return true;
}

void DebugCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

} // namespace tovra::test
