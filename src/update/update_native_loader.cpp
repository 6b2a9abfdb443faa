/*
 * Hands out the update module's function table, linked in or loaded from a library file depending
 * on the build. module() works out the candidate paths and passes them to loadFrom(), which gives
 * isCurrent() along as the test a table has to pass.
 */
#include "update/update_native.h"

#include "core/native_module.h"

#ifdef TOVRA_UPDATE_NATIVE_STATIC
extern "C" const tovra::update_native::Module *tovra_update_native_module();
#endif

namespace tovra::update_native {

namespace {

using R = Result<const Module *>;

const QString kName = QStringLiteral("update module");

// checkSignature is not tested, since a Windows module leaves it null.
bool isCurrent(const Module &module)
{
    return module.version == kVersion && module.runSftp;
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
    return native_module::checked(tovra_update_native_module(), kName, QStringLiteral("built in"), isCurrent);
#else
    return native_module::loadModule(candidates, TOVRA_UPDATE_NATIVE_ENTRY, kName, isCurrent);
#endif
}

R module()
{
    // Downloads run on threads of their own; once() loads one at a time.
    return native_module::once<Module>(
        [] { return loadFrom(native_module::candidates(fileName(), QStringLiteral(TOVRA_UPDATE_NATIVE_BUILD_DIR))); });
}

} // namespace tovra::update_native
