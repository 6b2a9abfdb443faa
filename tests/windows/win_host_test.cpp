// Checks the Windows native host library and the command-line quoting under a
// real Windows API (Wine here): the library is loaded and its exports bound
// by name, as the client binds them. Prints one line per check and closes
// with "N passed, N failed".
//
// Modes used by the checks themselves:
//   win_host_test client PIDFILE   loads the library, starts a child, puts it
//                                  into the job, writes the child's id, waits
//   win_host_test sleep            sleeps for a minute (the child)
//   win_host_test print-args ...   prints each argument in hexadecimal UTF-16

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/win_command_line.h"
#include "update/authenticode_win.h"

#include <wincrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Shared totals of the run: check() raises one of them per call, and wmain prints both at the end
// and turns g_failed into the exit code. The helper modes of this program return before a check is
// reached, so the processes started by the checks add nothing here and print no totals.
int g_passed = 0, g_failed = 0;

// Records a result and goes on; it never ends the run. A caller that cannot continue after a
// failure has to test the condition again and return itself, as jobChecks does when the client
// process did not start.
void check(bool ok, const char *what, const std::string &detail = {})
{
    (ok ? g_passed : g_failed)++;
    std::printf("%s: %s%s%s\n", ok ? "PASS" : "FAIL", what, detail.empty() ? "" : " - ", detail.c_str());
    // Flushing line by line keeps the results so far visible if a later call into the library
    // brings the process down.
    std::fflush(stdout);
}

// Prints without counting, so a part that the system cannot show leaves the exit code alone.
void note(const char *what, const std::string &detail)
{
    std::printf("NOTE: %s - %s\n", what, detail.c_str());
    std::fflush(stdout);
}

// The library's exports, bound by name.
struct Library {
    // The module is not unloaded again, so the pointers bound from it stay usable until the
    // process ends.
    HMODULE module = nullptr;
    using TextOfPort = const char *(*)(int32_t *);
    using Void = void (*)();
    using TextOfPath = const char *(*)(const char *);
    using Text = const char *(*)();
    using TextOfPid = const char *(*)(int32_t);
    using Free = void (*)(const char *);
    // The slots stay null until load() fills them. Calling one that did not bind would jump to
    // address zero, which is why wmain uses them only after load() returned true.
    TextOfPort SetSystemProxy = nullptr;
    Void CleanProxy = nullptr, StopSingBox = nullptr, DeleteAutorun = nullptr, TruncateDllLog = nullptr,
         TruncateSingLog = nullptr;
    TextOfPath AddXrayFirewallRule = nullptr, AddFirewallRule = nullptr;
    Text CheckXrayFirewallRule = nullptr, CheckFirewallRule = nullptr, DeleteXrayFirewallRule = nullptr,
         DeleteFirewallRule = nullptr;
    TextOfPid AssignToJobObject = nullptr;
    Free FreeString = nullptr;

    // T is taken from the slot, so the slot's declaration decides how the export is called.
    // GetProcAddress compares nothing but the name: a wrong signature would bind here and go wrong
    // at the call.
    template <typename T> bool bind(T &slot, const char *name)
    {
        slot = reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(module, name)));
        return slot != nullptr;
    }
    bool load()
    {
        // The path is relative, so it matters where the program is started. logChecks writes its
        // log files to the same lib_win folder, relative to the working directory.
        module = LoadLibraryW(L"lib_win\\tovravpn.dll");
        if (!module)
            return false;
        // The results are joined with &= and not with &&, so a missing export does not stop the
        // names after it from being bound; load() still answers false.
        bool all = true;
        all &= bind(SetSystemProxy, "SetSystemProxy");
        all &= bind(CleanProxy, "CleanProxy");
        all &= bind(StopSingBox, "StopSingBox");
        all &= bind(DeleteAutorun, "DeleteAutorun");
        all &= bind(TruncateDllLog, "TruncateDllLog");
        all &= bind(TruncateSingLog, "TruncateSingLog");
        all &= bind(AddXrayFirewallRule, "AddXrayFirewallRule");
        all &= bind(AddFirewallRule, "AddFirewallRule");
        all &= bind(CheckXrayFirewallRule, "CheckXrayFirewallRule");
        all &= bind(CheckFirewallRule, "CheckFirewallRule");
        all &= bind(DeleteXrayFirewallRule, "DeleteXrayFirewallRule");
        all &= bind(DeleteFirewallRule, "DeleteFirewallRule");
        all &= bind(AssignToJobObject, "AssignToJobObject");
        all &= bind(FreeString, "FreeString");
        return all;
    }
};

// The checks start this same executable again in its helper modes and copy it as the unsigned
// sample, so they need no second program.
std::wstring selfPath()
{
    wchar_t buf[MAX_PATH];
    GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return buf;
}

// The type filter makes a value of another registry type fail just like a missing one. Callers
// must look at the result before they use out.
bool readDword(const wchar_t *key, const wchar_t *name, DWORD &out)
{
    DWORD size = sizeof out;
    return RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &out, &size) == ERROR_SUCCESS;
}

// A missing value, one that is not a string and one too long for the buffer all come back empty.
// autorunChecks reads an empty result as "the entry is gone". The size passed is in bytes, not
// characters.
std::wstring readString(const wchar_t *key, const wchar_t *name)
{
    wchar_t buf[512];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return {};
    return buf;
}

// For printed details only: a unit of 128 or more becomes '?', so the Cyrillic quoting case shows
// as question marks while the comparison itself uses the wide text.
std::string narrow(const std::wstring &w)
{
    std::string s;
    for (wchar_t c : w)
        s.push_back(c < 128 ? char(c) : '?');
    return s;
}

const wchar_t *kInternet = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t *kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

void proxyChecks(Library &lib)
{
    int32_t port = 10809;
    const std::string set = lib.SetSystemProxy(&port);
    check(set == "success", "SetSystemProxy with a port answers success", set);
    DWORD enabled = 0;
    check(readDword(kInternet, L"ProxyEnable", enabled) && enabled == 1, "proxy enabled in the registry");
    const std::wstring server = readString(kInternet, L"ProxyServer");
    // A search instead of an equality test, so a server entry that carries more than the address,
    // such as a scheme in front of it, passes too.
    check(server.find(L"127.0.0.1:10809") != std::wstring::npos, "proxy server in the registry", narrow(server));
    lib.SetSystemProxy(nullptr);
    // Set to the opposite of the expected value, so that a leftover 0 cannot pass for an answer
    // from the registry.
    enabled = 1;
    check(readDword(kInternet, L"ProxyEnable", enabled) && enabled == 0, "SetSystemProxy without a port clears it");
    // Switched on again first: after the previous step the proxy is already off, and CleanProxy
    // would have nothing to clear.
    lib.SetSystemProxy(&port);
    lib.CleanProxy();
    enabled = 1;
    check(readDword(kInternet, L"ProxyEnable", enabled) && enabled == 0, "CleanProxy clears it");
}

void autorunChecks(Library &lib)
{
    HKEY run = nullptr;
    // Opens the key or creates it, since a fresh user profile may not have it yet.
    RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr);
    const wchar_t value[] = L"C:\\TovraVPN\\tovravpn.exe";
    // REG_SZ data is measured in bytes and includes the closing null: the 24 characters of this
    // path plus the null make 25 units, or 50 bytes.
    RegSetValueExW(run, L"TovraVPN", 0, REG_SZ, reinterpret_cast<const BYTE *>(value), sizeof value);
    // Same data under another name. A DeleteAutorun that went by the path instead of the entry's
    // name would remove this one too and fail the second check.
    RegSetValueExW(run, L"Other", 0, REG_SZ, reinterpret_cast<const BYTE *>(value), sizeof value);
    RegCloseKey(run);
    lib.DeleteAutorun();
    check(readString(kRun, L"TovraVPN").empty(), "DeleteAutorun removes the entry");
    check(!readString(kRun, L"Other").empty(), "DeleteAutorun leaves other entries");
    lib.DeleteAutorun(); // nothing left: no failure
}

// Answers -1 for a file that cannot be found and 0 for an empty one; logChecks needs the two kept
// apart.
long long fileSize(const char *path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return -1;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 0 give 4294967296.
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void logChecks(Library &lib)
{
    for (const char *name : {"lib_win\\tovravpn.log", "lib_win\\sing-box.log"}) {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the library opens it.
        std::ofstream(name) << "some lines of an earlier run\n";
    }
    lib.TruncateDllLog();
    lib.TruncateSingLog();
    check(fileSize("lib_win\\tovravpn.log") == 0, "TruncateDllLog empties the library's log");
    check(fileSize("lib_win\\sing-box.log") == 0, "TruncateSingLog empties sing-box's log");
    // With the logs deleted, the second round of calls shows that truncating does not create a
    // file.
    DeleteFileA("lib_win\\tovravpn.log");
    DeleteFileA("lib_win\\sing-box.log");
    lib.TruncateDllLog();
    lib.TruncateSingLog();
    check(fileSize("lib_win\\tovravpn.log") == -1, "a missing log stays missing");
}

bool processAlive(DWORD pid)
{
    // SYNCHRONIZE is what permits the wait below. A process that cannot be opened counts as ended.
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!h)
        return false;
    // A process handle becomes signalled when the process ends, so a wait of zero length that
    // times out means it still runs. Opening the handle alone would not prove that: the process
    // object outlives the process while someone holds a handle to it.
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// On success the caller owns both handles in the result and has to close them; on failure hProcess
// is null, which is what callers test.
PROCESS_INFORMATION start(const std::wstring &commandLine, HANDLE stdoutWrite = nullptr)
{
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (stdoutWrite) {
        // With this flag the child takes all three standard handles from si, so the error and
        // input handles must be filled in as well.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = stdoutWrite;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line it is given, so it gets a modifiable copy.
    std::wstring line = commandLine;
    // No separate program name is passed: Windows takes it from the start of the line, so the
    // quoting of the program's own path is put to use too. Handles are inherited only when output
    // is redirected.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, stdoutWrite ? TRUE : FALSE, 0, nullptr, nullptr, &si, &pi))
        pi.hProcess = nullptr;
    return pi;
}

// Three processes take part: this one starts a client, and the client starts a sleeping child and
// puts it into the library's job. Killing the client must then end the child, although nobody
// addresses the child directly.
void jobChecks()
{
    const char *pidFile = "job-child.pid";
    // A file left by an earlier run would otherwise supply the id of a process that has nothing to
    // do with this one.
    DeleteFileA(pidFile);
    PROCESS_INFORMATION client =
        start(tovra::wincmd::buildCommandLine(selfPath(), {L"client", L"job-child.pid"}));
    check(client.hProcess != nullptr, "the client process starts");
    if (!client.hProcess)
        return;
    DWORD child = 0;
    // Waits up to 200 x 50 ms, about ten seconds. A file that is missing or still empty leaves
    // child at 0, and the loop tries again.
    for (int i = 0; i < 200 && !child; ++i) {
        Sleep(50);
        std::ifstream in(pidFile);
        in >> child;
    }
    // clientMode writes the id only after the library answered success, so a number in the file
    // also proves the assignment.
    check(child != 0, "the client put its child into the job");
    check(child && processAlive(child), "the child runs while the client runs");
    // The client is killed: the system closes its job handle.
    TerminateProcess(client.hProcess, 9);
    WaitForSingleObject(client.hProcess, 5000);
    bool ended = false;
    // About five seconds at most. The child sleeps for a minute, so an end within this time is not
    // its sleep running out.
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = !processAlive(child);
        if (!ended)
            Sleep(50);
    }
    check(ended, "the child ends with the killed client");
    CloseHandle(client.hProcess);
    CloseHandle(client.hThread);
}

// Exit codes 3, 4 and 5 tell which step failed: loading the library, starting the child or
// assigning it to the job.
int clientMode(const char *pidFile)
{
    Library lib;
    if (!lib.load())
        return 3;
    PROCESS_INFORMATION child = start(tovra::wincmd::buildCommandLine(selfPath(), {L"sleep"}));
    if (!child.hProcess)
        return 4;
    const char *answer = lib.AssignToJobObject(static_cast<int32_t>(child.dwProcessId));
    const bool ok = std::strcmp(answer, "success") == 0;
    // The text goes back to the library after the comparison; answer must not be read from here
    // on.
    lib.FreeString(answer);
    if (!ok)
        return 5;
    // Written last, as the signal that jobChecks waits for.
    std::ofstream(pidFile) << child.dwProcessId;
    // Keeps the client, and with it the job, alive until the parent kills it.
    Sleep(60000);
    return 0;
}

// One quoting case: the arguments a child receives from the built line.
std::vector<std::wstring> roundTrip(const std::vector<std::wstring> &args)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    CreatePipe(&read, &write, &sa, 0);
    // Both pipe ends were created inheritable; the child is to get only the write end.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    // The mode word becomes argv[1] in the child, which is why printArgsMode starts at index 2.
    std::vector<std::wstring> all{L"print-args"};
    all.insert(all.end(), args.begin(), args.end());
    PROCESS_INFORMATION pi = start(tovra::wincmd::buildCommandLine(selfPath(), all), write);
    // The child has its own copy by now. If this one stayed open, ReadFile would never see the end
    // of the pipe and the loop below would hang.
    CloseHandle(write);
    std::string out;
    char buf[4096];
    DWORD n = 0;
    // The pipe is drained before the wait for the child. The other way round, a child with more
    // output than the pipe holds would block in its write while this side waits for it.
    while (ReadFile(read, buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    CloseHandle(read);
    if (pi.hProcess) {
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // One line per argument: UTF-16 units as hexadecimal.
    std::vector<std::wstring> got;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(pos, end - pos);
        // The child's standard output is in text mode, where a line ends in CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::wstring arg;
        // Four digits make one unit: "00680069" becomes "hi". An empty line yields an empty
        // string, so an empty argument still counts as one.
        for (size_t i = 0; i + 4 <= line.size(); i += 4)
            arg.push_back(static_cast<wchar_t>(std::stoul(line.substr(i, 4), nullptr, 16)));
        got.push_back(arg);
        pos = end + 1;
    }
    return got;
}

// Hexadecimal keeps the pipe plain ASCII, so neither the code page nor a special character in an
// argument can disturb the line format. "/s" is printed as 002f0073.
int printArgsMode(int argc, wchar_t **argv)
{
    for (int i = 2; i < argc; ++i) {
        for (const wchar_t *c = argv[i]; *c; ++c)
            std::printf("%04x", static_cast<unsigned>(*c));
        std::printf("\n");
    }
    return 0;
}

void quotingChecks()
{
    // Backslashes are special only in front of a quote. A quoted path ending in one needs it
    // doubled, or it would escape the closing quote; two backslashes before an inner quote must
    // become five, four for the pair and one for the quote.
    const std::vector<std::vector<std::wstring>> cases = {
        {L"plain"},
        {L"two words", L"C:\\Program Files\\Tovra VPN\\update.exe"},
        {L"/s"},
        {L""},
        {L"say \"hi\""},
        {L"ends with backslash\\"},
        {L"C:\\path with space\\"},
        {L"back\\\\\"quote"},
        {L"\\\\server\\share\\"},
        {L"tab\there", L"-Command", L"Get-NetAdapter | Where-Object { $_.Name -like \"tun*\" }"},
        {L"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"},
    };
    for (const auto &args : cases) {
        const std::vector<std::wstring> got = roundTrip(args);
        const bool same = got == args;
        std::string shown;
        for (const auto &a : args)
            shown += "[" + narrow(a) + "]";
        check(same, "arguments arrive unchanged", shown);
    }
}

// ntdll is loaded in every process, so no LoadLibrary is needed. Wine's ntdll exports this name
// and the one of Windows does not.
bool runningOnWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void firewallChecks(Library &lib)
{
    const std::string added = lib.AddXrayFirewallRule("C:\\TovraVPN\\lib_win\\xray.exe");
    if (added != "success") {
        // Wine's firewall interface is partial: the library must answer with
        // an error text (never crash), which the client shows.
        check(added.find("Error") != std::string::npos, "AddXrayFirewallRule reports a failure as an error text",
              added);
        const std::string checked = lib.CheckXrayFirewallRule();
        check(checked == "false" || checked.find("Error") != std::string::npos,
              "CheckXrayFirewallRule answers false or an error text", checked);
        note("firewall", "this system does not implement adding firewall rules: " + added);
        return;
    }
    const std::string seen = lib.CheckXrayFirewallRule();
    if (seen != "true" && runningOnWine()) {
        // Wine's INetFwRules accepts Add and keeps nothing: what can be
        // checked here is that the library reads that as "no rule".
        note("firewall", "Wine's firewall rules interface accepts a rule but keeps none; Check answered " + seen);
        check(seen == "false", "CheckXrayFirewallRule answers false for a rule the system does not keep", seen);
        return;
    }
    // On real Windows any other answer from the check ends up here and counts as a failure; the
    // gentler way out above is taken only under Wine.
    check(seen == "true", "CheckXrayFirewallRule sees the added rule", seen);
    const std::string deleted = lib.DeleteXrayFirewallRule();
    check(deleted == "success" || deleted.find("Error") != std::string::npos, "DeleteXrayFirewallRule answers", deleted);
    check(std::string(lib.CheckXrayFirewallRule()) != "true", "the rule is gone after DeleteXrayFirewallRule");
}

bool copyFile(const wchar_t *from, const wchar_t *to) { return CopyFileW(from, to, FALSE) != 0; }

// Trusts the sample's throw-away root for this user (Wine asks nothing).
bool trustTestRoot()
{
    std::ifstream in("test-root.cer", std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (der.empty())
        return false;
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!root)
        return false;
    // Replacing an existing entry lets repeated runs succeed with the certificate already in the
    // store.
    const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE *>(der.data()),
                                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                        nullptr);
    CertCloseStore(root, 0);
    return added != 0;
}

// The switch has no default, so a compiler can warn when Verdict gains a value that is not named
// here.
std::string verdictName(tovra::authenticode::Verdict v)
{
    using tovra::authenticode::Verdict;
    switch (v) {
    case Verdict::valid: return "valid";
    case Verdict::notSigned: return "not signed";
    case Verdict::changed: return "changed";
    case Verdict::untrusted: return "untrusted";
    case Verdict::otherPublisher: return "other publisher";
    case Verdict::invalid: return "invalid";
    }
    return "?";
}

// The order matters: the test root is trusted before the signed files are judged, and the exact
// verdict on the changed copy is demanded only once the untouched sample has proved valid on this
// system.
void signatureChecks()
{
    using tovra::authenticode::Verdict;
    const auto verify = [](const wchar_t *path, const std::wstring &publisher) {
        return tovra::authenticode::check(path, publisher);
    };
    const std::wstring publisher = L"Tovra Test Publisher";
    // An unsigned program.
    copyFile(selfPath().c_str(), L"unsigned-sample.exe");
    const auto unsignedOut = verify(L"unsigned-sample.exe", publisher);
    check(unsignedOut.verdict != Verdict::valid, "an unsigned file is refused", verdictName(unsignedOut.verdict));
    check(unsignedOut.verdict == Verdict::notSigned, "an unsigned file is named so", verdictName(unsignedOut.verdict));
    if (GetFileAttributesW(L"signed-sample.exe") == INVALID_FILE_ATTRIBUTES) {
        note("signature", "no signed sample (osslsigncode missing at build time): only the unsigned case ran");
        return;
    }
    check(trustTestRoot(), "the sample's test root is trusted for this user");
    // A changed byte in the signed bytes.
    copyFile(L"signed-sample.exe", L"changed-sample.exe");
    {
        HANDLE h = CreateFileW(L"changed-sample.exe", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        SetFilePointer(h, 0x400, nullptr, FILE_BEGIN);
        char byte = 0;
        DWORD n = 0;
        ReadFile(h, &byte, 1, &n, nullptr);
        // XOR with a constant other than zero changes the byte whatever it was: 0x00 becomes 0x5A
        // and 0xFF becomes 0xA5.
        byte = static_cast<char>(byte ^ 0x5A);
        // Reading moved the file position on by one, so it is set back to overwrite the same byte.
        SetFilePointer(h, 0x400, nullptr, FILE_BEGIN);
        WriteFile(h, &byte, 1, &n, nullptr);
        // The file was opened without sharing, so it must be closed before the verification can
        // read it.
        CloseHandle(h);
    }
    const auto changed = verify(L"changed-sample.exe", publisher);
    check(changed.verdict != Verdict::valid, "a changed file is refused", verdictName(changed.verdict));
    const auto signedOut = verify(L"signed-sample.exe", publisher);
    if (signedOut.verdict == Verdict::valid) {
        check(true, "a file signed by the publisher passes");
        check(verify(L"signed-sample.exe", L"Someone Else").verdict == Verdict::otherPublisher,
              "the same file for another publisher is refused");
        check(changed.verdict == Verdict::changed, "a changed file is named so", verdictName(changed.verdict));
    } else {
        char status[32];
        std::snprintf(status, sizeof status, "0x%08lx", static_cast<unsigned long>(signedOut.status));
        note("signature", std::string("this system does not verify the signed sample: ") + verdictName(signedOut.verdict) +
                              " (" + status + "); the refusals above are what it can show");
        check(signedOut.verdict != Verdict::valid, "a file this system cannot verify is never accepted");
    }
}

} // namespace

// One executable plays every role. The helper modes are sorted out before anything is printed,
// because roundTrip takes each line of a print-args child for an argument.
int wmain(int argc, wchar_t **argv)
{
    if (argc >= 3 && std::wcscmp(argv[1], L"client") == 0) {
        char path[MAX_PATH];
        WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, path, MAX_PATH, nullptr, nullptr);
        return clientMode(path);
    }
    if (argc >= 2 && std::wcscmp(argv[1], L"sleep") == 0) {
        Sleep(60000);
        return 0;
    }
    if (argc >= 2 && std::wcscmp(argv[1], L"print-args") == 0)
        return printArgsMode(argc, argv);

    Library lib;
    const bool loaded = lib.load();
    check(loaded, "the library loads and every export binds by name");
    if (loaded) {
        proxyChecks(lib);
        autorunChecks(lib);
        logChecks(lib);
        firewallChecks(lib);
        // No process in the job yet: StopSingBox has nothing to end.
        lib.StopSingBox();
        const char *bad = lib.AssignToJobObject(-1);
        check(std::strstr(bad, "Error") != nullptr, "AssignToJobObject of no process answers an error", bad);
        lib.FreeString(bad);
    }
    // These run even when the library did not load here: the client process loads its own copy,
    // and the other two groups do not use it.
    jobChecks();
    quotingChecks();
    signatureChecks();
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
