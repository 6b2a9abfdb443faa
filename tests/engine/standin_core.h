#pragma once

// A proxy core started as a real child process for a test, ended when the
// test ends.

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>

namespace tovra::test {

class StandinCore {
public:
    // Starts "lib_win/<exe> run -c <config>" in the working directory.
    StandinCore(const QString &exe, const QString &config)
    {
        m_process.setProgram(QStringLiteral("lib_win/") + exe);
        m_process.setArguments({QStringLiteral("run"), QStringLiteral("-c"), config});
        m_process.start(QIODevice::ReadOnly);
        m_process.waitForStarted(20000);
    }
    ~StandinCore() { stop(); }

    QProcess &process() { return m_process; }
    bool running() const { return m_process.state() == QProcess::Running; }

    // SIGTERM, then the exit code (-1 when it had to be killed).
    int stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        m_process.terminate();
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(20000);
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Waits for the process to end by itself; returns its standard error.
    QString waitForExit(int ms = 10000)
    {
        m_process.waitForFinished(ms);
        return QString::fromUtf8(m_process.readAllStandardError());
    }

private:
    QProcess m_process;
};

// Waits until something accepts connections on 127.0.0.1 at the port. Probes
// by connecting, never by binding the port a starting core is about to take.
inline bool waitForListening(int port, int ms = 20000)
{
    QTcpSocket probe;
    return QTest::qWaitFor(
        [&] {
            probe.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
            if (probe.waitForConnected(100)) {
                probe.disconnectFromHost();
                return true;
            }
            probe.abort();
            return false;
        },
        ms);
}

} // namespace tovra::test
