#pragma once

#include "core/identity.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QTest>

namespace tovra::test {

// Runs the rest of the program in a child process and stays behind as its
// supervisor: every process the test starts, and everything those start in
// turn, is ended when the test program ends, also when it crashes or is
// killed. The supervisor passes on SIGINT, SIGTERM, SIGHUP and SIGQUIT and
// ends with the test's own exit status or signal. TOVRA_TEST_NO_SUPERVISOR=1
// turns it off (a debugger that should stay with the test). Call first in
// main, before any thread exists.
void superviseDescendants();

// Points HOME, the XDG folders and so the preference store and the Documents
// folder at a fresh temporary folder. Call before the application object.
void isolateHome();
QString homeDir();

// The build's run folder (installation layout).
QString runDir();

// Makes a fresh installation directory in a temporary folder whose lib_win/
// links to the run folder's native library and proxy cores, and makes it the
// working directory. The stand-in library keeps its state beside the link, so
// tests never share state. Returns the directory.
QString enterFreshInstallationDir();

// The file log ("tovravpn.log" in the Documents folder) and its text (empty
// while there is none).
QString logFilePath();
QString logFileText();

// Reads lib_win/tovravpn-state.json of the working directory.
QByteArray hostLibState();
// The live (not yet ended) child processes of `parent`, from /proc.
QList<qint64> liveChildrenOf(qint64 parent);

// Writes scripted answers of the stand-in library ({"AssignToJobObject": "Error..."}).
void scriptHostLibAnswers(const QByteArray &answersJson);

} // namespace tovra::test

#define TOVRA_TEST_MAIN_IMPL(AppClass, TestObject)                                                                               \
    int main(int argc, char **argv)                                                                                              \
    {                                                                                                                            \
        tovra::test::superviseDescendants();                                                                                     \
        tovra::test::isolateHome();                                                                                              \
        tovra::LogFile logFile; /* "tovravpn.log" in the test's own Documents folder */                                          \
        tovra::Log::Installed logInstalled(logFile);                                                                             \
        AppClass app(argc, argv);                                                                                                \
        tovra::setApplicationIdentity();                                                                                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                                 \
        TestObject tc;                                                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                               \
        return QTest::qExec(&tc, argc, argv);                                                                                    \
    }

// Console test without a display.
#define TOVRA_TEST_MAIN(TestObject) TOVRA_TEST_MAIN_IMPL(QCoreApplication, TestObject)
// Test with widgets (include <QApplication>; runs on the offscreen platform).
#define TOVRA_TEST_GUI_MAIN(TestObject) TOVRA_TEST_MAIN_IMPL(QApplication, TestObject)
