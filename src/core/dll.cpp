#include "dll.h"

#include <QDir>
#include <QHash>

#include <cstdint>
#include <cstdlib>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tovra {

namespace {

struct Binding {
    void *handle = nullptr;
    QHash<QByteArray, void *> symbols;
};

Binding &binding()
{
    static Binding b;
    return b;
}

Result<void *> symbol(const char *name)
{
    Binding &b = binding();
    if (!b.handle) {
        const QString path = Dll::libraryPath();
#ifdef Q_OS_WIN
        b.handle = reinterpret_cast<void *>(LoadLibraryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16())));
        if (!b.handle)
            return Result<void *>::failure(
                QStringLiteral("Failed to load dynamic library '%1': error code %2").arg(path).arg(GetLastError()));
#else
        b.handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!b.handle)
            return Result<void *>::failure(
                QStringLiteral("Failed to load dynamic library '%1': %2").arg(path, QString::fromLocal8Bit(dlerror())));
#endif
    }
    auto it = b.symbols.constFind(QByteArray(name));
    if (it != b.symbols.constEnd())
        return Result<void *>::success(*it);
#ifdef Q_OS_WIN
    void *sym = reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(b.handle), name));
#else
    void *sym = dlsym(b.handle, name);
#endif
    if (!sym)
        return Result<void *>::failure(QStringLiteral("Failed to lookup symbol '%1'").arg(QLatin1String(name)));
    b.symbols.insert(QByteArray(name), sym);
    return Result<void *>::success(sym);
}

using VoidFn = void (*)();
using TextFn = const char *(*)();
using PathFn = const char *(*)(const char *);
using IntPtrFn = const char *(*)(int32_t *);
using IntFn = const char *(*)(int32_t);
using FreeFn = void (*)(const char *);

Status callVoid(const char *name)
{
    auto s = symbol(name);
    if (!s)
        return Status::failure(s.error());
    reinterpret_cast<VoidFn>(s.value())();
    return okStatus();
}

QString text(const char *p)
{
    return p ? QString::fromUtf8(p) : QString();
}

Result<QString> callText(const char *name)
{
    auto s = symbol(name);
    if (!s)
        return Result<QString>::failure(s.error());
    return Result<QString>::success(text(reinterpret_cast<TextFn>(s.value())()));
}

Result<QString> callPath(const char *name, const QString &path)
{
    auto s = symbol(name);
    if (!s)
        return Result<QString>::failure(s.error());
    const QByteArray utf8 = path.toUtf8();
    return Result<QString>::success(text(reinterpret_cast<PathFn>(s.value())(utf8.constData())));
}

} // namespace

QString Dll::libraryPath()
{
    return QDir::current().absoluteFilePath(QStringLiteral("lib_win/tovravpn.dll"));
}

void Dll::unloadForTesting()
{
    Binding &b = binding();
    if (b.handle) {
#ifdef Q_OS_WIN
        FreeLibrary(static_cast<HMODULE>(b.handle));
#else
        dlclose(b.handle);
#endif
    }
    b = Binding{};
}

Result<QString> Dll::setSystemProxy(std::optional<int> port)
{
    auto s = symbol("SetSystemProxy");
    if (!s)
        return Result<QString>::failure(s.error());
    auto fn = reinterpret_cast<IntPtrFn>(s.value());
    if (!port)
        return Result<QString>::success(text(fn(nullptr)));
    auto value = std::make_unique<int32_t>(0);
    *value = int32_t(*port);
    return Result<QString>::success(text(fn(value.get())));
}

Status Dll::stopSingBox()
{
    return callVoid("StopSingBox");
}
Status Dll::cleanProxy()
{
    return callVoid("CleanProxy");
}
Status Dll::deleteAutorun()
{
    return callVoid("DeleteAutorun");
}
Status Dll::truncateDllLog()
{
    return callVoid("TruncateDllLog");
}
Status Dll::truncateSingLog()
{
    return callVoid("TruncateSingLog");
}
Result<QString> Dll::addXrayFirewallRule(const QString &path)
{
    return callPath("AddXrayFirewallRule", path);
}
Result<QString> Dll::addFirewallRule(const QString &path)
{
    return callPath("AddFirewallRule", path);
}
Result<QString> Dll::checkXrayFirewallRule()
{
    return callText("CheckXrayFirewallRule");
}
Result<QString> Dll::checkFirewallRule()
{
    return callText("CheckFirewallRule");
}
Result<QString> Dll::deleteXrayFirewallRule()
{
    return callText("DeleteXrayFirewallRule");
}
Result<QString> Dll::deleteFirewallRule()
{
    return callText("DeleteFirewallRule");
}

Result<QString> Dll::assignToJobObject(qint64 pid)
{
    auto s = symbol("AssignToJobObject");
    if (!s)
        return Result<QString>::failure(s.error());
    auto f = symbol("FreeString");
    if (!f)
        return Result<QString>::failure(f.error());
    // withClean: read the answer, then hand it back to the library.
    const char *raw = reinterpret_cast<IntFn>(s.value())(int32_t(pid));
    const QString answer = text(raw);
    if (raw)
        reinterpret_cast<FreeFn>(f.value())(raw);
    return Result<QString>::success(answer);
}

} // namespace tovra
