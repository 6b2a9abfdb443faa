#include "xray_api_loader.h"

#include "xray_api.h"

#include "core/native_module.h"

#ifdef TOVRA_XRAY_API_STATIC
extern "C" const tovra::xray_api::Module *tovra_xray_api_module();
#endif

namespace tovra::xray_api_loader {

namespace {

using R = Result<const xray_api::Module *>;

const QString kName = QStringLiteral("Xray API module");

bool isCurrent(const xray_api::Module &module)
{
    return module.version == xray_api::kVersion && module.createChannel;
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
    return native_module::checked(tovra_xray_api_module(), kName, QStringLiteral("built in"), isCurrent);
#else
    return native_module::loadModule(candidates, TOVRA_XRAY_API_ENTRY, kName, isCurrent);
#endif
}

R module()
{
    return native_module::once<xray_api::Module>(
        [] { return loadFrom(native_module::candidates(fileName(), QStringLiteral(TOVRA_XRAY_API_BUILD_DIR))); });
}

} // namespace tovra::xray_api_loader
