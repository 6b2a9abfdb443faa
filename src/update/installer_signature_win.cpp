#ifdef _WIN32

#include "installer_signature.h"

#include <QDir>

// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <string>

namespace tovra {

namespace {

QString trustErrorText(LONG status)
{
    switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        return QStringLiteral("the file is not signed");
    case TRUST_E_BAD_DIGEST:
    case CRYPT_E_HASH_VALUE:
        return QStringLiteral("the file was changed after it was signed");
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case TRUST_E_EXPLICIT_DISTRUST:
    case CERT_E_EXPIRED:
    case CERT_E_REVOKED:
    case CERT_E_REVOCATION_FAILURE:
    case TRUST_E_SUBJECT_NOT_TRUSTED:
        return QStringLiteral("the signer is not trusted");
    default:
        return QStringLiteral("the signature is not valid (0x%1)").arg(quint32(status), 8, 16, QLatin1Char('0'));
    }
}

// The subject name of the certificate that signed the file WinVerifyTrust
// has just checked (its state data still open).
QString signerName(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(stateData);
    if (!provider)
        return QString();
    CRYPT_PROVIDER_SGNR *signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer)
        return QString();
    CRYPT_PROVIDER_CERT *cert = WTHelperGetProvCertFromChain(signer, 0);
    if (!cert || !cert->pCert)
        return QString();
    const DWORD length = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length <= 1)
        return QString();
    std::wstring name(length, L'\0');
    CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    name.resize(length - 1);
    return QString::fromStdWString(name);
}

} // namespace

// `extraCaFiles` are for the TLS connections of the demo and tests; on
// Windows the machine's own trust decides.
Status checkInstallerSignature(const QString &path, const QString &publisher, const QStringList & /*extraCaFiles*/)
{
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = file.c_str();

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    QString name;
    if (status == ERROR_SUCCESS)
        name = signerName(data.hWVTStateData);

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status != ERROR_SUCCESS)
        return Status::failure(trustErrorText(status));
    if (publisher.isEmpty() || name != publisher)
        return Status::failure(QStringLiteral("the file is signed by another publisher"));
    return okStatus();
}

} // namespace tovra

#endif
