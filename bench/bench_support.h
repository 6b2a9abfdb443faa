#pragma once

// What every benchmark program does around its benchmarks: a home of its
// own, so the preference store never touches the user's, an installation
// folder linked to the run folder's files, and the benchmark library's run.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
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
