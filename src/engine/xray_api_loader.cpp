#include "xray_api_loader.h"

#include "xray_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef TOVRA_XRAY_API_STATIC
extern "C" const tovra::xray_api::Module *tovra_xray_api_module();
#elif defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tovra::xray_api_loader {

namespace {

using R = Result<const xray_api::Module *>;

#ifndef TOVRA_XRAY_API_STATIC
// Opens one candidate; `error` gets the system's reason on failure.
void *openLibrary(const QString &candidate, QString *error)
{
#ifdef Q_OS_WIN
    // The module and what it needs come from its own folder, the
    // executable's and the system's only: never the current directory or
    // PATH, where another program could have put a file of the same name.
    void *handle = reinterpret_cast<void *>(
        LoadLibraryExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(candidate).utf16()), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!handle)
        *error = QStringLiteral("error code %1").arg(GetLastError());
    return handle;
#else
    void *handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *reason = dlerror();
        *error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("unknown error");
    }
    return handle;
#endif
}

void *findEntry(void *handle)
{
#ifdef Q_OS_WIN
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), TOVRA_XRAY_API_ENTRY));
#else
    return dlsym(handle, TOVRA_XRAY_API_ENTRY);
#endif
}

void closeLibrary(void *handle)
{
#ifdef Q_OS_WIN
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}
#endif

R checked(const xray_api::Module *module, const QString &where)
{
    if (!module || module->version != xray_api::kVersion || !module->createChannel)
        return R::failure(QStringLiteral("Xray API module '%1' is of another build").arg(where));
    return R::success(module);
}

} // namespace

QString fileName()
{
    return QStringLiteral(TOVRA_XRAY_API_FILE);
}

R loadFrom(const QStringList &candidates)
{
#ifdef TOVRA_XRAY_API_STATIC
    Q_UNUSED(candidates);
    return checked(tovra_xray_api_module(), QStringLiteral("built in"));
#else
    QStringList reasons;
    for (const QString &candidate : candidates) {
        // Only a full path: a bare or relative name would be looked for in
        // places other programs can write to (the current directory, the
        // library search path).
        if (QFileInfo(candidate).isRelative() || !QFileInfo::exists(candidate))
            continue;
        QString error;
        void *handle = openLibrary(candidate, &error);
        if (!handle) {
            reasons << error;
            continue;
        }
        auto entry = reinterpret_cast<TovraXrayApiEntry>(findEntry(handle));
        if (!entry) {
            closeLibrary(handle);
            reasons << QStringLiteral("%1: no entry point %2").arg(candidate, QLatin1String(TOVRA_XRAY_API_ENTRY));
            continue;
        }
        const R module = checked(entry(), candidate);
        if (!module) {
            closeLibrary(handle);
            reasons << module.error();
            continue;
        }
        return module; // kept loaded for the rest of the run
    }
    if (reasons.isEmpty())
        reasons << QStringLiteral("not found in %1").arg(candidates.join(QStringLiteral(", ")));
    return R::failure(QStringLiteral("Xray API module not loaded (%1)").arg(reasons.join(QStringLiteral("; "))));
#endif
}

R module()
{
    // Only the GUI thread creates channels.
    static const xray_api::Module *loaded = nullptr;
    if (loaded)
        return R::success(loaded);
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(fileName());
#ifdef TOVRA_XRAY_API_BUILD_DIR
    // Programs of the build tree (tests, benchmarks) live elsewhere than the
    // run folder that holds the module.
    candidates << QDir(QStringLiteral(TOVRA_XRAY_API_BUILD_DIR)).absoluteFilePath(fileName());
#endif
    const R result = loadFrom(candidates);
    if (result)
        loaded = result.value();
    return result;
}

} // namespace tovra::xray_api_loader
