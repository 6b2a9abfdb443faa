/*
 * Turns the verdict of the Windows Authenticode check into the Status messages the update shows,
 * and succeeds for a valid verdict alone.
 */
#ifdef _WIN32

#include "installer_signature.h"

#include "update/authenticode_win.h"

#include <QDir>

namespace tovra {

// `extraCaFiles` are for the TLS connections of the demo and tests; on
// Windows the machine's own trust decides.
Status checkInstallerSignature(const QString &path, const QString &publisher, const QStringList & /*extraCaFiles*/)
{
    using authenticode::Verdict;
    const authenticode::Outcome out =
        authenticode::check(QDir::toNativeSeparators(path).toStdWString(), publisher.toStdWString());
    switch (out.verdict) {
    case Verdict::valid:
        return okStatus();
    case Verdict::notSigned:
        return Status::failure(QStringLiteral("the file is not signed"));
    case Verdict::changed:
        return Status::failure(QStringLiteral("the file was changed after it was signed"));
    case Verdict::untrusted:
        return Status::failure(QStringLiteral("the signer is not trusted"));
    case Verdict::otherPublisher:
        return Status::failure(QStringLiteral("the file is signed by another publisher"));
    // Leaves the switch for the general failure below, where a verdict without a case of its own
    // would end too.
    case Verdict::invalid:
        break;
    }
    // The status is padded to eight hex digits: 5 reads 0x00000005, and -1 reads 0xffffffff.
    return Status::failure(
        QStringLiteral("the signature is not valid (0x%1)").arg(quint32(out.status), 8, 16, QLatin1Char('0')));
}

} // namespace tovra

#endif
