#include "native_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tovra::native_module {

namespace {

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

void *findEntry(void *handle, const char *entry)
{
#ifdef Q_OS_WIN
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), entry));
#else
    return dlsym(handle, entry);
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

} // namespace

QStringList candidates(const QString &fileName, const QString &buildDir)
{
    QStringList paths;
    if (!QCoreApplication::instance())
        return paths;
    const QString executableDir = QDir::cleanPath(QCoreApplication::applicationDirPath());
    paths << QDir(executableDir).absoluteFilePath(fileName);
    // Only for programs of that build tree itself (the run folder's parent):
    // an installed client never looks into the folder it was built in.
    if (!buildDir.isEmpty()) {
        const QString tree = QDir::cleanPath(QDir(buildDir).absoluteFilePath(QStringLiteral(".."))) + QLatin1Char('/');
        if ((executableDir + QLatin1Char('/')).startsWith(tree))
            paths << QDir(buildDir).absoluteFilePath(fileName);
    }
    return paths;
}

Result<void *> load(const QStringList &candidates, const char *entry, const Accept &accept)
{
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
        void *found = findEntry(handle, entry);
        if (!found) {
            closeLibrary(handle);
            reasons << QStringLiteral("%1: no entry point %2").arg(candidate, QLatin1String(entry));
            continue;
        }
        const QString refused = accept(found, candidate);
        if (!refused.isEmpty()) {
            closeLibrary(handle);
            reasons << refused;
            continue;
        }
        return Result<void *>::success(found); // kept loaded for the rest of the run
    }
    if (reasons.isEmpty())
        reasons << QStringLiteral("not found in %1").arg(candidates.join(QStringLiteral(", ")));
    return Result<void *>::failure(reasons.join(QStringLiteral("; ")));
}

} // namespace tovra::native_module
