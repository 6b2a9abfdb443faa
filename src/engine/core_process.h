#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

namespace tovra {

// What tells one proxy core apart from the other.
struct CoreKind {
    QString program;     // relative to the run folder
    QString configPath;  // the configuration it runs with
    QString name;        // as in "Start xray failed: "
    QString title;       // as in "Xray error stream listen failed: "
    QString errorPrefix; // what its fatal errors and its end are reported under
};

// One proxy core (the Xray core or sing-box) run as a child process: started
// with "run -c CONFIG", bound to the job object, its standard error watched
// for "FATAL" and its end watched. Standard output is read away unused.
//
// While watched, a fatal line or an end of its own is reported once through
// failed(). release() stops the watch; the object then deletes itself once
// the process has ended.
class CoreProcess : public QObject {
    Q_OBJECT

public:
    CoreProcess(const CoreKind &kind, QObject *parent);

    const CoreKind &kind() const { return m_kind; }
    // The file name of the program, as in messages.
    QString name() const;
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // 0 unless running.
    qint64 runningId() const { return isRunning() ? m_process.processId() : 0; }
    QString errorString() const { return m_process.errorString(); }
    // The process, for awaiting its start (ProcessStart).
    QProcess *process() { return &m_process; }

    // Starts the program; await ProcessStart(process()) for the outcome.
    void start();
    // For a started core: binds it to the job object and begins the watch.
    // None on success; otherwise the failed step's message prefix and error.
    std::optional<std::pair<QString, QString>> bindAndWatch();
    // Stops the watch; the object goes once the process has ended.
    void release();
    // release(), and the process is killed.
    void kill();
    // Kills the process and waits for its end (at most three seconds), with
    // nothing reported: for the owner's destructor.
    void endNow();

signals:
    // The watched core wrote a fatal line (the text holds it) or ended on
    // its own (the text names it and its exit code).
    void failed(const QString &errorText);

private:
    bool watch();
    void readErrors();
    void onExit(int code, QProcess::ExitStatus status);

    CoreKind m_kind;
    QProcess m_process;
    bool m_watched = false;
    // The unfinished last line of standard error, kept for the next chunk.
    QString m_errorTail;
};

// Where each core of a run must listen by now. None when all do (a core
// slow to start gets a few seconds more); otherwise, as bindAndWatch() gives
// a failure, the silent core's error prefix and what is missing, naming the
// core.
struct ExpectedPort {
    QPointer<CoreProcess> core;
    int port;
    const char *what;
};
QCoro::Task<std::optional<std::pair<QString, QString>>> silentPorts(QList<ExpectedPort> expected);

} // namespace tovra
