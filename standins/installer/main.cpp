// Stand-in for the service's installer ("update.exe") on Linux. What it does
// is chosen per file: the bytes appended to this program (before its
// signature) may hold one behaviour line,
//
//   TOVRA-INSTALLER-BEHAVIOUR:exit=<code> sleep=<ms> stderr=<hex bytes> signal=<n>\n
//
// and the last such line counts. Without one it exits 0 silently; with a
// signal other than 0 it ends by that signal instead of exiting (a crash). Every run
// appends its arguments as one line to "installer-runs.txt" beside the
// program, so that tests and the demo can see that it ran and how.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string readSelf()
{
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Spelled backwards, so that the program's own bytes never hold the marker.
std::string marker()
{
    const std::string reversed = ":RUOIVAHEB-RELLATSNI-ARVOT";
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string selfPath()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string("./update.exe");
}

} // namespace

int main(int argc, char **argv)
{
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += (i > 1 ? " " : "") + std::string(argv[i]);
    {
        std::ofstream runs(folderOf(selfPath()) + "/installer-runs.txt", std::ios::app);
        runs << arguments << "\n";
    }

    int exitCode = 0;
    int sleepMs = 0;
    int crashSignal = 0;
    std::string errorOutput;
    const std::string self = readSelf();
    const std::string m = marker();
    const size_t at = self.rfind(m);
    if (at != std::string::npos) {
        const size_t end = self.find('\n', at);
        std::istringstream line(self.substr(at + m.size(), end == std::string::npos ? std::string::npos : end - at - m.size()));
        std::string field;
        while (line >> field) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = field.substr(0, eq);
            const std::string value = field.substr(eq + 1);
            if (key == "exit")
                exitCode = std::stoi(value);
            else if (key == "sleep")
                sleepMs = std::stoi(value);
            else if (key == "stderr")
                errorOutput = fromHex(value);
            else if (key == "signal")
                crashSignal = std::stoi(value);
        }
    }
    if (sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    if (!errorOutput.empty()) {
        std::fwrite(errorOutput.data(), 1, errorOutput.size(), stderr);
        std::fflush(stderr);
    }
    if (crashSignal != 0) {
        const rlimit noCore{0, 0}; // a crash without a core file
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(crashSignal, SIG_DFL);
        std::raise(crashSignal);
    }
    return exitCode;
}
