#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovra::test {

namespace {
std::unique_ptr<QTemporaryDir> &home()
{
    static std::unique_ptr<QTemporaryDir> h;
    return h;
}
std::unique_ptr<QTemporaryDir> &install()
{
    static std::unique_ptr<QTemporaryDir> d;
    return d;
}
volatile sig_atomic_t g_test = 0;

void passOn(int sig)
{
    if (g_test > 0)
        ::kill(pid_t(g_test), sig);
}

// The live processes whose parent is `parent`, with their command names.
std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t parent)
{
    std::vector<std::pair<pid_t, std::string>> found;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *e = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE *f = std::fopen(path, "r");
        if (!f)
            continue;
        char line[512] = {};
        const size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = '\0';
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const char *open = std::strchr(line, '(');
        const char *close = std::strrchr(line, ')');
        if (!open || !close || close < open)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2 || ppid != parent || state == 'Z')
            continue;
        found.emplace_back(pid_t(pid), std::string(open + 1, close));
    }
    ::closedir(proc);
    return found;
}

void reapAll()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Ends what the test left behind: processes that end by themselves soon
// (a watchdog cleaning up after the test, an SSH session whose peer is
// gone) get a moment, the rest are killed. Killed processes' own children
// come to this process in turn and are handled in the next round.
void endDescendants()
{
    for (int round = 0; round < 200; ++round) {
        reapAll();
        const auto left = childrenOf(::getpid());
        if (left.empty())
            return;
        if (round < 60) { // about three seconds
            ::usleep(50 * 1000);
            continue;
        }
        for (const auto &[pid, name] : left) {
            std::fprintf(stderr, "test support: ended a process the test left running: %d (%s)\n", int(pid), name.c_str());
            ::kill(pid, SIGKILL);
        }
        ::usleep(20 * 1000);
    }
}

} // namespace

void superviseDescendants()
{
    if (qEnvironmentVariableIntValue("TOVRA_TEST_NO_SUPERVISOR") == 1)
        return;
    // Orphans anywhere below come to this process instead of to init.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return;
    const pid_t supervisor = ::getpid();
    std::fflush(nullptr);
    const pid_t test = ::fork();
    if (test < 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        return;
    }
    if (test == 0) {
        // The test dies with its supervisor too (killed by a time-out).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != supervisor)
            ::raise(SIGKILL);
        return;
    }
    g_test = test;
    struct sigaction sa {};
    sa.sa_handler = passOn;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(sig, &sa, nullptr);
    int status = 0;
    while (::waitpid(test, &status, 0) < 0 && errno == EINTR) {
    }
    endDescendants();
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // The test's own crash is reported by its status; no core file of
        // the supervisor beside it.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

void isolateHome()
{
    home() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tovra-home-XXXXXX"));
    const QByteArray h = QFile::encodeName(home()->path());
    setenv("HOME", h.constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    QDir(home()->path()).mkpath(QStringLiteral("Documents"));
    QDir(home()->path()).mkpath(QStringLiteral(".config"));
}

QString homeDir()
{
    return home() ? home()->path() : QString();
}

QString runDir()
{
    return QStringLiteral(TOVRA_RUN_DIR);
}

QString enterFreshInstallationDir()
{
    // Replacing the pointer deletes the previous installation directory, so paths returned by
    // earlier calls become invalid.
    install() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tovra-install-XXXXXX"));
    const QString dir = install()->path();
    QDir(dir).mkpath(QStringLiteral("lib_win"));
    const QDir src(runDir() + QStringLiteral("/lib_win"));
    for (const QString &name : {QStringLiteral("tovravpn.dll"), QStringLiteral("xray.exe"), QStringLiteral("sing-box.exe")}) {
        // Files absent from the run directory are skipped. The link target is absolute, since a
        // relative one would be resolved from the link's own directory.
        if (src.exists(name))
            QFile::link(src.absoluteFilePath(name), dir + QStringLiteral("/lib_win/") + name);
    }
    QDir::setCurrent(dir);
    return dir;
}

QString logFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/tovravpn.log");
}

QString logFileText()
{
    QFile f(logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QByteArray hostLibState()
{
    QFile f(QStringLiteral("lib_win/tovravpn-state.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void scriptHostLibAnswers(const QByteArray &answersJson)
{
    // Only "answers" is replaced and the other members are kept. A missing or unreadable state
    // file counts as an empty object.
    QJsonObject state = QJsonDocument::fromJson(hostLibState()).object();
    state.insert(QStringLiteral("answers"), QJsonDocument::fromJson(answersJson).object());
    // QSaveFile swaps the finished file in on commit, so a reader never sees a half-written state.
    QSaveFile f(QStringLiteral("lib_win/tovravpn-state.json"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(state).toJson());
        f.commit();
    }
}

QList<qint64> liveChildrenOf(qint64 parent)
{
    QList<qint64> out;
    for (const auto &child : childrenOf(pid_t(parent)))
        out << qint64(child.first);
    return out;
}

} // namespace tovra::test
