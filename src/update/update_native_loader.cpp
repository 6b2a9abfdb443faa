#include "update/update_native.h"

#include "core/native_module.h"

#include <mutex>

#ifdef TOVRA_UPDATE_NATIVE_STATIC
extern "C" const tovra::update_native::Module *tovra_update_native_module();
#endif

namespace tovra::update_native {

namespace {

using R = Result<const Module *>;

R checked(const Module *module, const QString &where)
{
    if (!module || module->version != kVersion || !module->runSftp)
        return R::failure(QStringLiteral("update module '%1' is of another build").arg(where));
    return R::success(module);
}

} // namespace

QString fileName()
{
    return QStringLiteral(TOVRA_UPDATE_NATIVE_FILE);
}

R loadFrom(const QStringList &candidates)
{
#ifdef TOVRA_UPDATE_NATIVE_STATIC
    Q_UNUSED(candidates);
    return checked(tovra_update_native_module(), QStringLiteral("built in"));
#else
    const Module *found = nullptr;
    const Result<void *> entry =
        native_module::load(candidates, TOVRA_UPDATE_NATIVE_ENTRY, [&found](void *e, const QString &where) {
            const R module = checked(reinterpret_cast<TovraUpdateNativeEntry>(e)(), where);
            found = module ? module.value() : nullptr;
            return module ? QString() : module.error();
        });
    if (!entry)
        return R::failure(QStringLiteral("update module not loaded (%1)").arg(entry.error()));
    return R::success(found);
#endif
}

R module()
{
    // Downloads run on threads of their own: one load at a time.
    static std::mutex lock;
    static const Module *loaded = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (loaded)
        return R::success(loaded);
#ifdef TOVRA_UPDATE_NATIVE_BUILD_DIR
    const QStringList candidates = native_module::candidates(fileName(), QStringLiteral(TOVRA_UPDATE_NATIVE_BUILD_DIR));
#else
    const QStringList candidates = native_module::candidates(fileName(), QString());
#endif
    const R result = loadFrom(candidates);
    if (result)
        loaded = result.value();
    return result;
}

} // namespace tovra::update_native
