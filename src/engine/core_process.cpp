#include "core_process.h"

#include "core/debug.h"
#include "core/dll.h"
#include "core/result.h"
#include "engine/utils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <QCoro/QCoroTimer>

namespace tovra {

namespace {

// What a core writes on its standard error when it cannot go on.
const QLatin1String kFatal("FATAL");
// The end of a long unfinished line is enough to carry over.
constexpr qsizetype kMaxStderrTail = 4096;
// How long after the one-second wait a core may still take to open its ports.
constexpr int kPortGraceMs = 3000;

// The native job answers a text holding "Error" on failure.
QString jobError(const Result<QString> &answer)
{
    if (!answer)
        return answer.error();
    if (answer.value().contains(QLatin1String("Error")))
        return answer.value();
    return {};
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

CoreProcess::CoreProcess(const CoreKind &kind, QObject *parent) : QObject(parent), m_kind(kind)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setObjectName(m_kind.errorPrefix);
    // Standard output is not used; read it away so that it never piles up.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { m_process.readAllStandardOutput(); });
}

QString CoreProcess::name() const
{
    return QFileInfo(m_process.program()).fileName();
}

void CoreProcess::start()
{
    m_process.setProgram(nativePath(m_kind.program));
    m_process.setArguments({QStringLiteral("run"), QStringLiteral("-c"), nativePath(m_kind.configPath)});
    m_process.start(QIODevice::ReadWrite);
}

std::optional<std::pair<QString, QString>> CoreProcess::bindAndWatch()
{
    if (const QString error = jobError(Dll::assignToJobObject(m_process.processId())); !error.isEmpty())
        return std::pair(QStringLiteral("Assign %1 to job failed: ").arg(m_kind.name), error);
    if (!watch())
        return std::pair(QStringLiteral("%1 error stream listen failed: ").arg(m_kind.title), m_process.errorString());
    return std::nullopt;
}

bool CoreProcess::watch()
{
    const QMetaObject::Connection c =
        QObject::connect(&m_process, &QProcess::readyReadStandardError, this, &CoreProcess::readErrors);
    if (!c)
        return false;
    // A watched core that ends (killed, crashed, or ended without a "FATAL"
    // line) leaves the connection without its tunnel: it is reported too.
    QObject::connect(&m_process, &QProcess::finished, this, &CoreProcess::onExit);
    // What arrived before the watch began is read as the first chunk.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_watched)
                readErrors();
        },
        Qt::QueuedConnection);
    m_watched = true;
    return true;
}

void CoreProcess::readErrors()
{
    const QByteArray bytes = m_process.readAllStandardError();
    if (bytes.isEmpty())
        return;
    // Malformed bytes become replacement characters.
    const QString chunk = QString::fromUtf8(bytes);
    // The word may be split between two writes of the core: the unfinished
    // last line of the previous chunk is scanned again with this one, and
    // then reported with it.
    QString found;
    if (chunk.contains(kFatal))
        found = chunk;
    else if (!m_errorTail.isEmpty() && (m_errorTail + chunk.left(kFatal.size() - 1)).contains(kFatal))
        found = m_errorTail + chunk;
    if (found.isEmpty()) {
        const qsizetype lineStart = chunk.lastIndexOf(QLatin1Char('\n')) + 1;
        QString tail = lineStart > 0 ? chunk.mid(lineStart) : m_errorTail + chunk;
        if (tail.size() > kMaxStderrTail)
            tail = tail.right(kMaxStderrTail);
        m_errorTail = tail;
        return;
    }
    emit failed(m_kind.errorPrefix + found);
}

void CoreProcess::onExit(int code, QProcess::ExitStatus status)
{
    // The last chunk first: a core that wrote "FATAL" and ended is reported
    // by its own words.
    if (m_watched)
        readErrors();
    if (!m_watched)
        return; // released, or already reported
    m_watched = false;
    const QString how = status == QProcess::CrashExit ? QStringLiteral("%1 crashed (exit code %2)")
                                                      : QStringLiteral("%1 exited unexpectedly (exit code %2)");
    TDEBUG() << "Core ended while in use: " << name() << ", exit code " << code;
    emit failed(m_kind.errorPrefix + how.arg(name()).arg(code));
}

void CoreProcess::release()
{
    m_watched = false;
    QObject::disconnect(&m_process, &QProcess::readyReadStandardError, this, nullptr);
    QObject::disconnect(&m_process, &QProcess::finished, this, nullptr);
    if (m_process.state() == QProcess::NotRunning) {
        deleteLater();
        return;
    }
    QObject::connect(&m_process, &QProcess::stateChanged, this, [this](QProcess::ProcessState s) {
        if (s == QProcess::NotRunning)
            deleteLater();
    });
}

void CoreProcess::kill()
{
    release();
    if (m_process.state() != QProcess::NotRunning)
        m_process.kill();
}

void CoreProcess::endNow()
{
    m_watched = false;
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QCoro::Task<std::optional<std::pair<QString, QString>>> silentPorts(QList<ExpectedPort> expected)
{
    QDeadlineTimer grace(kPortGraceMs);
    for (const ExpectedPort &e : expected) {
        bool open = false;
        for (;;) {
            open = bool(co_await utils::probeListening(e.port, std::chrono::milliseconds(1000)));
            if (open || grace.hasExpired() || !e.core || !e.core->isRunning())
                break;
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        }
        if (!open) {
            // A core object that is gone was ended by a newer operation,
            // which overtakes the run: no kind of its own to report under.
            const QString prefix = e.core ? e.core->kind().errorPrefix : QString();
            const QString name = e.core ? e.core->name() : QStringLiteral("the core");
            co_return std::pair(prefix, QStringLiteral("%1 does not listen on its %2 port %3")
                                            .arg(name, QLatin1String(e.what))
                                            .arg(e.port));
        }
    }
    co_return std::nullopt;
}

} // namespace tovra
