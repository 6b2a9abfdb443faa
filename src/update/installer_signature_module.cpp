#include "update/installer_signature.h"

#include "update/update_native.h"

namespace tovra {

Status checkInstallerSignature(const QString &path, const QString &publisher, const QStringList &extraCaFiles)
{
    // OpenSSL is loaded with the update's module, on the first check.
    const Result<const update_native::Module *> native = update_native::module();
    if (!native)
        return Status::failure(native.error());
    if (!native.value()->checkSignature)
        return Status::failure(QStringLiteral("no signature check in the update module"));
    return native.value()->checkSignature(path, publisher, extraCaFiles);
}

} // namespace tovra
