#include "xray_api_loader.h"

#include "xray_api.h"

#include "core/native_module.h"

#ifdef TOVRA_XRAY_API_STATIC
extern "C" const tovra::xray_api::Module *tovra_xray_api_module();
#endif

namespace tovra::xray_api_loader {

namespace {

using R = Result<const xray_api::Module *>;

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
    const xray_api::Module *found = nullptr;
    const Result<void *> entry = native_module::load(candidates, TOVRA_XRAY_API_ENTRY, [&found](void *e, const QString &where) {
        const R module = checked(reinterpret_cast<TovraXrayApiEntry>(e)(), where);
        found = module ? module.value() : nullptr;
        return module ? QString() : module.error();
    });
    if (!entry)
        return R::failure(QStringLiteral("Xray API module not loaded (%1)").arg(entry.error()));
    return R::success(found);
#endif
}

R module()
{
    // Only the GUI thread creates channels.
    static const xray_api::Module *loaded = nullptr;
    if (loaded)
        return R::success(loaded);
#ifdef TOVRA_XRAY_API_BUILD_DIR
    const QStringList candidates = native_module::candidates(fileName(), QStringLiteral(TOVRA_XRAY_API_BUILD_DIR));
#else
    const QStringList candidates = native_module::candidates(fileName(), QString());
#endif
    const R result = loadFrom(candidates);
    if (result)
        loaded = result.value();
    return result;
}

} // namespace tovra::xray_api_loader
