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

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::mutex g_mutex;
std::set<int> g_job; // pids assigned to the job by this process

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
    for (int pid : g_job)
        kill(pid, SIGKILL);
    g_job.clear();
}

struct JobGuard {
    ~JobGuard() { endJob(); }
} g_jobGuard;

// The job must end its processes however the client ends, a crash included,
// as a Windows job object does. A small watchdog process, forked on the first
// assignment, holds the read end of a pipe whose write end only the client
// holds (close-on-exec, so the cores never inherit it). When the client is
// gone the pipe reaches its end and the watchdog kills every assigned pid.
int g_watchdogPipe = -1;

[[noreturn]] void watchdog(int readFd)
{
    // Only async-signal-safe calls from here on: the client may have threads.
    int pids[1024];
    int count = 0;
    for (;;) {
        int32_t pid = 0;
        const ssize_t n = read(readFd, &pid, sizeof pid);
        if (n == sizeof pid) {
            if (count < 1024)
                pids[count++] = pid;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // end of pipe: the client has ended
    }
    for (int i = 0; i < count; ++i)
        kill(pids[i], SIGKILL);
    _exit(0);
}

void tellWatchdog(int pid)
{
    if (g_watchdogPipe < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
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
        g_watchdogPipe = fds[1];
    }
    const int32_t p = pid;
    [[maybe_unused]] const ssize_t n = write(g_watchdogPipe, &p, sizeof p);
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

void truncateFile(const char *name)
{
    const fs::path p = libDir() / name;
    if (fs::exists(p))
        fs::resize_file(p, 0);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char *SetSystemProxy(int32_t *port)
{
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
}

__attribute__((visibility("default"))) void CleanProxy()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    json s = readState();
    s["proxy"] = nullptr;
    writeState(s);
}

__attribute__((visibility("default"))) void StopSingBox()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_job.begin(); it != g_job.end();) {
        const std::string name = exeName(*it);
        if (name.rfind("sing-box", 0) == 0) {
            kill(*it, SIGTERM);
            it = g_job.erase(it);
        } else {
            ++it;
        }
    }
}

__attribute__((visibility("default"))) void DeleteAutorun()
{
    const char *home = getenv("XDG_CONFIG_HOME");
    fs::path dir = home && *home ? fs::path(home) : fs::path(getenv("HOME") ? getenv("HOME") : "/") / ".config";
    std::error_code ec;
    fs::remove(dir / "autostart" / "tovravpn.desktop", ec);
}

__attribute__((visibility("default"))) void TruncateDllLog()
{
    truncateFile("tovravpn.log");
}
__attribute__((visibility("default"))) void TruncateSingLog()
{
    truncateFile("sing-box.log");
}

__attribute__((visibility("default"))) const char *AddXrayFirewallRule(const char *path)
{
    return firewallAdd("xray", path);
}
__attribute__((visibility("default"))) const char *AddFirewallRule(const char *path)
{
    return firewallAdd("sing-box", path);
}
__attribute__((visibility("default"))) const char *CheckXrayFirewallRule()
{
    return firewallCheck("xray");
}
__attribute__((visibility("default"))) const char *CheckFirewallRule()
{
    return firewallCheck("sing-box");
}
__attribute__((visibility("default"))) const char *DeleteXrayFirewallRule()
{
    return firewallDelete("xray");
}
__attribute__((visibility("default"))) const char *DeleteFirewallRule()
{
    return firewallDelete("sing-box");
}

__attribute__((visibility("default"))) const char *AssignToJobObject(int32_t pid)
{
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
    g_job.insert(pid);
    tellWatchdog(pid);
    s["job"].push_back(pid);
    writeState(s);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(endJob);
    }
    return strdup("success");
}

__attribute__((visibility("default"))) void FreeString(const char *text)
{
    free(const_cast<char *>(text));
}

} // extern "C"
