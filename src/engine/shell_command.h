#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace tovra {

// Runs one program with one argument through the platform's command shell
// (cmd.exe on Windows, /bin/sh elsewhere) and collects its output. The
// argument is handed over as a single argument; the shell never reads it as
// commands of its own.
struct ShellCommand {
    enum class Outcome { Finished, TimedOut, FailedToStart };
    struct Output {
        Outcome outcome = Outcome::FailedToStart;
        int exitCode = -1;
        QByteArray standardOutput;
        QByteArray standardError;
        QString error; // why it failed to start or crashed
    };

    // A negative limit waits as long as it takes. A run over its limit is
    // killed.
    static QCoro::Task<Output> run(QString program, QString argument, std::chrono::milliseconds limit);
};

} // namespace tovra
