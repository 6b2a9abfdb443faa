// The native host library for Windows ("lib_win/tovravpn.dll"): the system
// proxy through WinINet, firewall rules through the firewall's COM interface,
// the job object that ends the client's children when the client ends, the
// autorun entry and the two logs. Exports are plain C; no exception leaves
// one: every failure becomes the export's error text ("Error: ...").

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <netfw.h>
#include <objbase.h>
#include <oleauto.h>
#include <tlhelp32.h>
#include <wininet.h>

#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

std::mutex g_mutex;
HANDLE g_job = nullptr;
// Processes assigned to the job: id and a handle kept open.
struct Member {
    DWORD pid;
    HANDLE process;
    std::wstring exe;
};
std::vector<Member> g_members;

// Results that the caller reads and never releases stay alive for the run.
const char *keep(const std::string &text)
{
    static std::mutex m;
    static std::set<std::string> pool;
    std::lock_guard<std::mutex> lock(m);
    return pool.insert(text).first->c_str();
}

char *owned(const std::string &text)
{
    char *p = static_cast<char *>(std::malloc(text.size() + 1));
    if (p)
        std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

std::string errorText(const char *what, unsigned long code)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "Error: %s failed (0x%08lx)", what, code);
    return buf;
}

std::wstring widen(const char *utf8)
{
    if (!utf8)
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
    return w;
}

// ---- System proxy -------------------------------------------------------------

std::string setProxy(const int32_t *port)
{
    INTERNET_PER_CONN_OPTIONW options[3] = {};
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr; // the LAN settings
    std::wstring server;
    wchar_t bypass[] = L"<local>";
    if (port) {
        server = L"127.0.0.1:" + std::to_wstring(*port);
        options[0].dwOption = INTERNET_PER_CONN_FLAGS;
        options[0].Value.dwValue = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
        options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
        options[1].Value.pszValue = server.data();
        options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
        options[2].Value.pszValue = bypass;
        list.dwOptionCount = 3;
    } else {
        options[0].dwOption = INTERNET_PER_CONN_FLAGS;
        options[0].Value.dwValue = PROXY_TYPE_DIRECT;
        list.dwOptionCount = 1;
    }
    list.pOptions = options;
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list))
        return errorText("InternetSetOption", GetLastError());
    // Running programs read the new settings.
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    return "success";
}

// ---- Firewall -----------------------------------------------------------------

// {E2B3C97F-6AE1-41AC-817A-F6F92166D7DD} and {2C5BC43E-3369-4C33-AB0C-BE9469677AF4}
const CLSID kClsidPolicy2 = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
const CLSID kClsidRule = {0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
// {98325047-C671-4174-8D81-DEFCD3F03186}, {AF230D27-BABA-4E42-ACED-F524F22CFCE2}
const IID kIidPolicy2 = {0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
const IID kIidRule = {0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};

template <typename T> struct Com {
    T *p = nullptr;
    ~Com()
    {
        if (p)
            p->Release();
    }
};

struct Bstr {
    BSTR b;
    explicit Bstr(const std::wstring &s) : b(SysAllocString(s.c_str())) {}
    ~Bstr() { SysFreeString(b); }
};

// COM on this thread for the duration of one export.
struct ComScope {
    HRESULT hr;
    ComScope() : hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
    bool ok() const { return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE; }
};

std::wstring ruleName(const char *which) { return std::wstring(L"TovraVPN ") + widen(which); }


std::string rules(const char *what, INetFwRules **out, Com<INetFwPolicy2> &policy)
{
    HRESULT hr = CoCreateInstance(kClsidPolicy2, nullptr, CLSCTX_INPROC_SERVER, kIidPolicy2,
                                  reinterpret_cast<void **>(&policy.p));
    if (FAILED(hr))
        return errorText(what, static_cast<unsigned long>(hr));
    hr = policy.p->get_Rules(out);
    if (FAILED(hr) || !*out)
        return errorText(what, static_cast<unsigned long>(hr));
    return {};
}

std::string firewallAdd(const char *which, const char *path)
{
    ComScope com;
    if (!com.ok())
        return errorText("CoInitializeEx", static_cast<unsigned long>(com.hr));
    Com<INetFwPolicy2> policy;
    Com<INetFwRules> all;
    if (std::string e = rules("INetFwPolicy2", &all.p, policy); !e.empty())
        return e;
    Com<INetFwRule> rule;
    HRESULT hr = CoCreateInstance(kClsidRule, nullptr, CLSCTX_INPROC_SERVER, kIidRule, reinterpret_cast<void **>(&rule.p));
    if (FAILED(hr))
        return errorText("INetFwRule", static_cast<unsigned long>(hr));
    Bstr name(ruleName(which));
    Bstr app(widen(path));
    rule.p->put_Name(name.b);
    rule.p->put_ApplicationName(app.b);
    rule.p->put_Direction(NET_FW_RULE_DIR_IN);
    rule.p->put_Action(NET_FW_ACTION_ALLOW);
    rule.p->put_Protocol(256); // any protocol
    rule.p->put_Profiles(NET_FW_PROFILE2_ALL);
    rule.p->put_Enabled(VARIANT_TRUE);
    hr = all.p->Add(rule.p);
    if (FAILED(hr))
        return errorText("INetFwRules::Add", static_cast<unsigned long>(hr));
    return "success";
}

std::string firewallCheck(const char *which)
{
    ComScope com;
    if (!com.ok())
        return errorText("CoInitializeEx", static_cast<unsigned long>(com.hr));
    Com<INetFwPolicy2> policy;
    Com<INetFwRules> all;
    if (std::string e = rules("INetFwPolicy2", &all.p, policy); !e.empty())
        return e;
    Bstr name(ruleName(which));
    Com<INetFwRule> rule;
    const HRESULT hr = all.p->Item(name.b, &rule.p);
    return SUCCEEDED(hr) && rule.p ? "true" : "false";
}

std::string firewallDelete(const char *which)
{
    ComScope com;
    if (!com.ok())
        return errorText("CoInitializeEx", static_cast<unsigned long>(com.hr));
    Com<INetFwPolicy2> policy;
    Com<INetFwRules> all;
    if (std::string e = rules("INetFwPolicy2", &all.p, policy); !e.empty())
        return e;
    Bstr name(ruleName(which));
    const HRESULT hr = all.p->Remove(name.b);
    if (FAILED(hr))
        return errorText("INetFwRules::Remove", static_cast<unsigned long>(hr));
    return "success";
}

// ---- Job object ---------------------------------------------------------------

std::wstring exeNameOf(DWORD pid)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return {};
    PROCESSENTRY32W e = {};
    e.dwSize = sizeof e;
    std::wstring name;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
        if (e.th32ProcessID == pid) {
            name = e.szExeFile;
            break;
        }
    }
    CloseHandle(snap);
    return name;
}

std::string assign(int32_t pid)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_job) {
        // Kept open for the life of the client: when the client ends, the
        // system closes it and ends every process in the job.
        g_job = CreateJobObjectW(nullptr, nullptr);
        if (!g_job)
            return errorText("CreateJobObject", GetLastError());
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
            const DWORD code = GetLastError();
            CloseHandle(g_job);
            g_job = nullptr;
            return errorText("SetInformationJobObject", code);
        }
    }
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                 FALSE, static_cast<DWORD>(pid));
    if (!process)
        return errorText("OpenProcess", GetLastError());
    if (!AssignProcessToJobObject(g_job, process)) {
        const DWORD code = GetLastError();
        CloseHandle(process);
        return errorText("AssignProcessToJobObject", code);
    }
    g_members.push_back({static_cast<DWORD>(pid), process, exeNameOf(static_cast<DWORD>(pid))});
    return "success";
}

void stopSingBox()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_members.begin(); it != g_members.end();) {
        if (_wcsnicmp(it->exe.c_str(), L"sing-box", 8) == 0) {
            TerminateProcess(it->process, 0);
            CloseHandle(it->process);
            it = g_members.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- Autorun and logs ---------------------------------------------------------------

void deleteAutorun()
{
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE, &run) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueW(run, L"TovraVPN");
    RegCloseKey(run);
}

void truncateLog(const wchar_t *name)
{
    const std::wstring path = std::wstring(L"lib_win\\") + name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

template <typename F> const char *guardedText(F &&work)
{
    try {
        return keep(work());
    } catch (...) {
        return keep("Error: unexpected failure");
    }
}

template <typename F> void guarded(F &&work)
{
    try {
        work();
    } catch (...) {
    }
}

} // namespace

#define TOVRA_EXPORT extern "C" __declspec(dllexport)

TOVRA_EXPORT const char *SetSystemProxy(int32_t *port)
{
    return guardedText([port] { return setProxy(port); });
}
TOVRA_EXPORT void CleanProxy()
{
    guarded([] { setProxy(nullptr); });
}
TOVRA_EXPORT void StopSingBox()
{
    guarded([] { stopSingBox(); });
}
TOVRA_EXPORT void DeleteAutorun()
{
    guarded([] { deleteAutorun(); });
}
TOVRA_EXPORT void TruncateDllLog()
{
    guarded([] { truncateLog(L"tovravpn.log"); });
}
TOVRA_EXPORT void TruncateSingLog()
{
    guarded([] { truncateLog(L"sing-box.log"); });
}
TOVRA_EXPORT const char *AddXrayFirewallRule(const char *path)
{
    return guardedText([path] { return firewallAdd("xray", path); });
}
TOVRA_EXPORT const char *AddFirewallRule(const char *path)
{
    return guardedText([path] { return firewallAdd("sing-box", path); });
}
TOVRA_EXPORT const char *CheckXrayFirewallRule()
{
    return guardedText([] { return firewallCheck("xray"); });
}
TOVRA_EXPORT const char *CheckFirewallRule()
{
    return guardedText([] { return firewallCheck("sing-box"); });
}
TOVRA_EXPORT const char *DeleteXrayFirewallRule()
{
    return guardedText([] { return firewallDelete("xray"); });
}
TOVRA_EXPORT const char *DeleteFirewallRule()
{
    return guardedText([] { return firewallDelete("sing-box"); });
}
TOVRA_EXPORT const char *AssignToJobObject(int32_t pid)
{
    try {
        return owned(assign(pid)); // released by FreeString
    } catch (...) {
        return owned("Error: unexpected failure");
    }
}
TOVRA_EXPORT void FreeString(const char *text)
{
    std::free(const_cast<char *>(text));
}
