#pragma once

// What every benchmark program does around its benchmarks: a home of its
// own, so the preference store never touches the user's, an installation
// folder linked to the run folder's files, and the benchmark library's run.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <initializer_list>

namespace tovra::bench {

// Points HOME and the XDG data and config folders at `home`.
inline void useHome(const QString &home)
{
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
}

#ifdef TOVRA_RUN_DIR
// Lays out `dir` as an installation folder: links to the named files of the
// run folder's lib_win/ and, with `assets`, to its assets/; then makes it
// the current folder.
inline void enterInstallation(const QString &dir, std::initializer_list<const char *> libWin, bool assets)
{
    QDir(dir).mkpath(QStringLiteral("lib_win"));
    for (const char *name : libWin)
        QFile::link(QStringLiteral(TOVRA_RUN_DIR "/lib_win/") + QLatin1String(name),
                    dir + QStringLiteral("/lib_win/") + QLatin1String(name));
    if (assets)
        QFile::link(QStringLiteral(TOVRA_RUN_DIR "/assets"), dir + QStringLiteral("/assets"));
    QDir::setCurrent(dir);
}
#endif

#ifdef TOVRA_RUN_DIR
// Readies `p` to run the client (or another program) offscreen from the run
// folder with `home` as its home, reporting its start-up milestones
// ("first-frame", "keys-shown") on standard output.
inline void prepareClientProcess(QProcess &p, const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("TOVRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral(TOVRA_RUN_DIR));
}
#endif

// The peak resident memory of a running process (VmHWM), in KiB; 0 when it
// cannot be read.
inline double peakResidentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    return 0;
}

// Runs the benchmarks the command line selects; 1 on an unknown argument.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tovra::bench
