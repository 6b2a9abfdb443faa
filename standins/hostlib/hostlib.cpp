// Linux stand-in of the native host library. Same C exports as the Windows
// library; the system proxy, the firewall rules and the job are kept in a
// small JSON state file ("tovravpn-state.json") beside the library, which
// tests read. Processes assigned to the job are ended when the client ends.
//
// Tests may put an "answers" object into the state file: a text given there
// for an export ("AssignToJobObject", "SetSystemProxy", "AddFirewallRule",
// ...) is returned instead of the normal answer, and the call changes nothing.
// For AssignToJobObject the answer may also be an object mapping the start of
// an executable's name to the answer for processes of that executable only.
//
// No exception leaves an export: a failure becomes the export's error result
// ("Error: ..."), or, for the exports without a result, one line on standard
// error. The job ends only the processes that were assigned to it: each is
// held by a pidfd (or, on kernels without one, by its start time), so a
// process id the system has since given to another program is left alone.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::mutex g_mutex;

// A process of the job: its pidfd (-1 where the kernel has none) and its
// start time in clock ticks since boot (0 when unknown).
struct JobProcess {
    int pidfd = -1;
    unsigned long long started = 0;
};
std::map<int, JobProcess> g_job; // by pid; assigned by this process

// Field 22 of /proc/PID/stat. Only async-signal-safe calls: the watchdog
// uses it after fork().
unsigned long long startTimeOf(int pid)
{
    char path[32] = "/proc/";
    char digits[12];
    int n = 0;
    for (unsigned v = unsigned(pid); n == 0 || v; v /= 10)
        digits[n++] = char('0' + v % 10);
    int at = 6;
    while (n)
        path[at++] = digits[--n];
    const char tail[] = "/stat";
    for (const char c : tail)
        path[at++] = c;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[1024];
    const ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (got <= 0)
        return 0;
    // The name in parentheses may hold spaces: count fields after the last ')'.
    ssize_t i = got - 1;
    while (i > 0 && buf[i] != ')')
        --i;
    int field = 2;
    for (++i; i < got && field < 22; ++i)
        if (buf[i] == ' ')
            ++field;
    unsigned long long value = 0;
    for (; i < got && buf[i] >= '0' && buf[i] <= '9'; ++i)
        value = value * 10 + unsigned(buf[i] - '0');
    return value;
}

int pidfdOpen(int pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0)); // close-on-exec by default
#else
    (void)pid;
    return -1;
#endif
}

// Signals a process of the job only if it is still the one that was
// assigned. Async-signal-safe.
void signalJobProcess(int pid, const JobProcess &p, int sig)
{
#ifdef SYS_pidfd_send_signal
    if (p.pidfd >= 0) {
        syscall(SYS_pidfd_send_signal, p.pidfd, sig, nullptr, 0);
        return;
    }
#endif
    if (p.started != 0 && startTimeOf(pid) == p.started)
        kill(pid, sig);
}

void forget(JobProcess &p)
{
    if (p.pidfd >= 0)
        close(p.pidfd);
    p.pidfd = -1;
}

// The client runs with the installation directory as its working directory.
fs::path libDir()
{
    return fs::current_path() / "lib_win";
}

fs::path statePath()
{
    return libDir() / "tovravpn-state.json";
}

json emptyState()
{
    return json{{"proxy", nullptr}, {"firewall", {{"xray", json::array()}, {"sing-box", json::array()}}}, {"job", json::array()}};
}

json readState()
{
    std::ifstream in(statePath());
    if (!in)
        return emptyState();
    json s = json::parse(in, nullptr, false);
    if (s.is_discarded() || !s.is_object())
        return emptyState();
    json base = emptyState();
    base.update(s);
    // A state file of another shape (edited by hand, written by a test) is
    // read as far as it fits.
    if (!base["firewall"].is_object())
        base["firewall"] = emptyState()["firewall"];
    for (const char *which : {"xray", "sing-box"})
        if (!base["firewall"][which].is_array())
            base["firewall"][which] = json::array();
    if (!base["job"].is_array())
        base["job"] = json::array();
    return base;
}

void writeState(const json &s)
{
    const fs::path path = statePath();
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << s.dump(2);
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
}

// A scripted answer for an export, if the state file names one.
const char *scripted(const json &s, const char *name)
{
    if (s.contains("answers") && s["answers"].is_object() && s["answers"].contains(name) && s["answers"][name].is_string())
        return strdup(s["answers"][name].get<std::string>().c_str());
    return nullptr;
}

// Answers are static texts (read, never released by the caller), except for
// AssignToJobObject whose answer the caller hands back through FreeString.
const char *keep(const std::string &text)
{
    static std::mutex m;
    static std::set<std::string> pool;
    std::lock_guard<std::mutex> lock(m);
    return pool.insert(text).first->c_str();
}

const char *keepScripted(const char *dup)
{
    const char *k = keep(dup);
    free(const_cast<char *>(dup));
    return k;
}

std::string exeName(int pid)
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec)
        return exe.filename().string();
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

void endJob()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto &[pid, p] : g_job) {
        signalJobProcess(pid, p, SIGKILL);
        forget(p);
    }
    g_job.clear();
}

struct JobGuard {
    ~JobGuard() { endJob(); }
} g_jobGuard;

// The job must end its processes however the client ends, a crash included,
// as a Windows job object does. A small watchdog process, forked on the first
// assignment, holds one end of a socket pair whose other end only the client
// holds (close-on-exec, so the cores never inherit it). Each assignment sends
// the pid, its start time and a duplicate of its pidfd. When the client is
// gone the socket reaches its end and the watchdog ends every assigned
// process that is still the one it was given.
int g_watchdogSocket = -1;

struct WatchdogMessage {
    int32_t pid;
    uint64_t started;
};

[[noreturn]] void watchdog(int socketFd)
{
    // Only async-signal-safe calls from here on: the client may have threads.
    static int pids[1024];
    static JobProcess procs[1024];
    int count = 0;
    for (;;) {
        WatchdogMessage m{};
        iovec io{&m, sizeof m};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(socketFd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of the socket: the client has ended
        int fd = -1;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        if (n != sizeof m || count >= 1024) {
            if (fd >= 0)
                close(fd);
            continue;
        }
        pids[count] = m.pid;
        procs[count].pidfd = fd;
        procs[count].started = m.started;
        ++count;
    }
    for (int i = 0; i < count; ++i)
        signalJobProcess(pids[i], procs[i], SIGKILL);
    _exit(0);
}

void tellWatchdog(int pid, const JobProcess &p)
{
    if (g_watchdogSocket < 0) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        const pid_t w = fork();
        if (w < 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        if (w == 0) {
            // Keep only the read end: any other inherited descriptor (the
            // client's sockets, the write end) would keep things open.
            const int maxFd = int(sysconf(_SC_OPEN_MAX));
            for (int fd = 3; fd < maxFd && fd < 65536; ++fd)
                if (fd != fds[0])
                    close(fd);
            watchdog(fds[0]);
        }
        close(fds[0]);
        g_watchdogSocket = fds[1];
    }
    WatchdogMessage m{int32_t(pid), p.started};
    iovec io{&m, sizeof m};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    if (p.pidfd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &p.pidfd, sizeof(int));
    }
    [[maybe_unused]] const ssize_t n = sendmsg(g_watchdogSocket, &msg, MSG_NOSIGNAL);
}

// Runs an export's body; an exception becomes the export's error result.
template <typename Body> const char *textExport(const char *name, Body body)
{
    try {
        return body();
    } catch (const std::exception &e) {
        try {
            return keep(std::string("Error: ") + name + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return "Error: internal failure";
}

// The same for an export whose text the caller releases with FreeString.
template <typename Body> const char *ownedTextExport(const char *name, Body body)
{
    try {
        return body();
    } catch (const std::exception &e) {
        const std::string text = std::string("Error: ") + name + ": " + e.what();
        return strdup(text.c_str()); // may be null; the caller reads null as no text
    } catch (...) {
        return strdup("Error: internal failure");
    }
}

// For an export without a result: the failure goes to standard error.
template <typename Body> void voidExport(const char *name, Body body) noexcept
{
    try {
        body();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tovravpn.dll: %s failed: %s\n", name, e.what());
    } catch (...) {
        std::fprintf(stderr, "tovravpn.dll: %s failed\n", name);
    }
}

const char *firewallAdd(const char *which, const char *path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    json s = readState();
    const char *fnName = std::strcmp(which, "xray") == 0 ? "AddXrayFirewallRule" : "AddFirewallRule";
    if (const char *a = scripted(s, fnName))
        return keepScripted(a);
    if (!path || !*path)
        return keep("Error: empty path");
    s["firewall"][which].push_back(path);
    writeState(s);
    return keep("success");
}

const char *firewallCheck(const char *which)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    json s = readState();
    const char *fnName = std::strcmp(which, "xray") == 0 ? "CheckXrayFirewallRule" : "CheckFirewallRule";
    if (const char *a = scripted(s, fnName))
        return keepScripted(a);
    return keep(s["firewall"][which].empty() ? "false" : "true");
}

const char *firewallDelete(const char *which)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    json s = readState();
    auto &rules = s["firewall"][which];
    if (rules.empty())
        return keep("Error: no rule");
    rules.erase(rules.begin());
    writeState(s);
    return keep("success");
}

// A log that is missing needs nothing; one that cannot be cut (another
// owner, a folder in its place) is reported and left as it is.
void truncateFile(const char *name)
{
    const fs::path p = libDir() / name;
    const int fd = open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        close(fd);
        return;
    }
    if (errno != ENOENT)
        throw fs::filesystem_error("cannot truncate", p, std::error_code(errno, std::generic_category()));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char *SetSystemProxy(int32_t *port)
{
    return textExport("SetSystemProxy", [port]() -> const char * {
        std::lock_guard<std::mutex> lock(g_mutex);
        json s = readState();
        if (port) {
            if (const char *a = scripted(s, "SetSystemProxy"))
                return keepScripted(a);
            s["proxy"] = {{"host", "127.0.0.1"}, {"port", *port}};
        } else {
            s["proxy"] = nullptr;
        }
        writeState(s);
        return keep("success");
    });
}

__attribute__((visibility("default"))) void CleanProxy()
{
    voidExport("CleanProxy", [] {
        std::lock_guard<std::mutex> lock(g_mutex);
        json s = readState();
        s["proxy"] = nullptr;
        writeState(s);
    });
}

__attribute__((visibility("default"))) void StopSingBox()
{
    voidExport("StopSingBox", [] {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_job.begin(); it != g_job.end();) {
            // The name of whatever has the pid now matters only while it is
            // still the assigned process.
            const std::string name = exeName(it->first);
            if (name.rfind("sing-box", 0) == 0) {
                signalJobProcess(it->first, it->second, SIGTERM);
                forget(it->second);
                it = g_job.erase(it);
            } else {
                ++it;
            }
        }
    });
}

__attribute__((visibility("default"))) void DeleteAutorun()
{
    voidExport("DeleteAutorun", [] {
        const char *config = getenv("XDG_CONFIG_HOME");
        const char *home = getenv("HOME");
        const fs::path dir = config && *config ? fs::path(config) : fs::path(home && *home ? home : "/") / ".config";
        std::error_code ec;
        fs::remove(dir / "autostart" / "tovravpn.desktop", ec);
    });
}

__attribute__((visibility("default"))) void TruncateDllLog()
{
    voidExport("TruncateDllLog", [] { truncateFile("tovravpn.log"); });
}
__attribute__((visibility("default"))) void TruncateSingLog()
{
    voidExport("TruncateSingLog", [] { truncateFile("sing-box.log"); });
}

__attribute__((visibility("default"))) const char *AddXrayFirewallRule(const char *path)
{
    return textExport("AddXrayFirewallRule", [path] { return firewallAdd("xray", path); });
}
__attribute__((visibility("default"))) const char *AddFirewallRule(const char *path)
{
    return textExport("AddFirewallRule", [path] { return firewallAdd("sing-box", path); });
}
__attribute__((visibility("default"))) const char *CheckXrayFirewallRule()
{
    return textExport("CheckXrayFirewallRule", [] { return firewallCheck("xray"); });
}
__attribute__((visibility("default"))) const char *CheckFirewallRule()
{
    return textExport("CheckFirewallRule", [] { return firewallCheck("sing-box"); });
}
__attribute__((visibility("default"))) const char *DeleteXrayFirewallRule()
{
    return textExport("DeleteXrayFirewallRule", [] { return firewallDelete("xray"); });
}
__attribute__((visibility("default"))) const char *DeleteFirewallRule()
{
    return textExport("DeleteFirewallRule", [] { return firewallDelete("sing-box"); });
}

__attribute__((visibility("default"))) const char *AssignToJobObject(int32_t pid)
{
    return ownedTextExport("AssignToJobObject", [pid]() -> const char * {
        std::lock_guard<std::mutex> lock(g_mutex);
        json s = readState();
        if (const char *a = scripted(s, "AssignToJobObject"))
            return a; // released by FreeString
        // {"AssignToJobObject": {"xray": "Error..."}}: only processes whose
        // executable's name starts with a given text get that answer.
        if (s.contains("answers") && s["answers"].is_object() && s["answers"].contains("AssignToJobObject") &&
            s["answers"]["AssignToJobObject"].is_object()) {
            const std::string name = exeName(pid);
            for (const auto &[prefix, answer] : s["answers"]["AssignToJobObject"].items()) {
                if (answer.is_string() && name.rfind(prefix, 0) == 0)
                    return strdup(answer.get<std::string>().c_str());
            }
        }
        if (pid <= 0 || kill(pid, 0) != 0)
            return strdup("Error: no such process");
        JobProcess p;
        p.pidfd = pidfdOpen(pid);
        p.started = startTimeOf(pid);
        if (p.pidfd < 0 && p.started == 0)
            return strdup("Error: the process cannot be held");
        auto [it, fresh] = g_job.try_emplace(pid, p);
        if (!fresh) {
            // The same pid again: the newest process holding it counts.
            forget(it->second);
            it->second = p;
        }
        tellWatchdog(pid, p);
        if (!s["job"].is_array())
            s["job"] = json::array();
        s["job"].push_back(pid);
        writeState(s);
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit(endJob);
        }
        return strdup("success");
    });
}

__attribute__((visibility("default"))) void FreeString(const char *text)
{
    free(const_cast<char *>(text));
}

} // extern "C"
