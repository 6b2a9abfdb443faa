#pragma once

#include "result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace tovra::native_module {

// Where a module of this build is looked for: beside the executable, then
// in `buildDir` (the build's run folder) when the executable lies in that
// build tree (tests and benchmarks live elsewhere than the run folder that
// holds the modules). Never the system's library search.
QStringList candidates(const QString &fileName, const QString &buildDir);

// Checks a module's entry point (the address of its exported `entry`
// function): an empty text accepts it, any other names what is wrong.
using Accept = std::function<QString(void *entry, const QString &where)>;

// Opens the first of `candidates` (full paths; a relative one is passed
// over) that exists, exports `entry` and is accepted; it stays loaded for
// the rest of the run. The error lists the reason of each failure, or says
// where nothing was found.
Result<void *> load(const QStringList &candidates, const char *entry, const Accept &accept);

// A module's description as its entry returns it, when `isCurrent` takes it
// for one of this build; the error is "<name> '<where>' is of another build".
template <class Module>
Result<const Module *> checked(const Module *module, const QString &name, const QString &where,
                               bool (*isCurrent)(const Module &))
{
    if (!module || !isCurrent(*module))
        return Result<const Module *>::failure(QStringLiteral("%1 '%2' is of another build").arg(name, where));
    return Result<const Module *>::success(module);
}

// load() for a module whose entry, `const Module *entry()`, describes it;
// the error is "<name> not loaded (<every reason>)".
template <class Module>
Result<const Module *> loadModule(const QStringList &candidates, const char *entry, const QString &name,
                                  bool (*isCurrent)(const Module &))
{
    const Module *found = nullptr;
    const Result<void *> loaded = load(candidates, entry, [&](void *e, const QString &where) {
        const Result<const Module *> module =
            checked(reinterpret_cast<const Module *(*)()>(e)(), name, where, isCurrent);
        found = module ? module.value() : nullptr;
        return module ? QString() : module.error();
    });
    if (!loaded)
        return Result<const Module *>::failure(QStringLiteral("%1 not loaded (%2)").arg(name, loaded.error()));
    return Result<const Module *>::success(found);
}

// The result of `load` for the run: made on the first call that succeeds
// (one call at a time, from any thread), then given again.
template <class Module> Result<const Module *> once(const std::function<Result<const Module *>()> &load)
{
    static std::mutex lock;
    static const Module *loaded = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (loaded)
        return Result<const Module *>::success(loaded);
    const Result<const Module *> result = load();
    if (result)
        loaded = result.value();
    return result;
}

} // namespace tovra::native_module
