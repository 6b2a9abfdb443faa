// Stand-in for the service's installer ("update.exe") on Linux. What it does
// is chosen per file: the bytes appended to this program (before its
// signature) may hold one behaviour line,
//
//   TOVRA-INSTALLER-BEHAVIOUR:exit=<code> sleep=<ms> stderr=<hex bytes>\n
//
// and the last such line counts. Without one it exits 0 silently. Every run
// appends its arguments as one line to "installer-runs.txt" beside the
// program, so that tests and the demo can see that it ran and how.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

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
        }
    }
    if (sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    if (!errorOutput.empty()) {
        std::fwrite(errorOutput.data(), 1, errorOutput.size(), stderr);
        std::fflush(stderr);
    }
    return exitCode;
}
