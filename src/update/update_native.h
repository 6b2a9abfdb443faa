#pragma once

// The code of the update that needs the SSH client and, off Windows, the
// OpenSSL check of the installer's signature. It is a module beside the
// executable, loaded on the first download or check, so that the client
// starts without those libraries (and the Kerberos libraries they bring).
// Built with TOVRA_UPDATE_NATIVE_STATIC it is linked in instead.

#include "core/result.h"
#include "update/sftp_download.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#ifdef _WIN32
#define TOVRA_UPDATE_NATIVE_EXPORT __declspec(dllexport)
#else
#define TOVRA_UPDATE_NATIVE_EXPORT __attribute__((visibility("default")))
#endif

namespace tovra {

struct SftpControl;

// What an SFTP download reports, called on its thread, in this order:
// sizeKnown (at most once), block (every piece read), then finished once.
struct SftpEvents {
    std::function<void(qint64 size)> sizeKnown;
    std::function<void(const QByteArray &data, qint64 receivedSoFar)> block;
    std::function<void(SftpDownload::Failure failure, const QString &error)> finished;
};

namespace update_native {

// Raised whenever Module changes: a module of another build is refused.
constexpr int kVersion = 1;

struct Module {
    int version;
    // One whole download (see SftpDownload), on the calling thread.
    void (*runSftp)(const SftpSource &source, SftpControl &control, const SftpEvents &events);
    // checkInstallerSignature() off Windows; none on Windows.
    Status (*checkSignature)(const QString &path, const QString &publisher, const QStringList &extraCaFiles);
};

#ifndef _WIN32
Status checkSignatureWithOpenSsl(const QString &path, const QString &publisher, const QStringList &extraCaFiles);
#endif

// The module's file name on this system (e.g. "tovra_update_native.so").
QString fileName();

// The module, loaded on first use (from any thread) and kept for the rest of
// the run: looked for beside the executable, and in a build tree also in
// its run folder. The error names every reason it was not loaded.
Result<const Module *> module();

// Loads it from the first of `candidates` that works (tests).
Result<const Module *> loadFrom(const QStringList &candidates);

} // namespace update_native
} // namespace tovra

// The module's one exported symbol: `const update_native::Module *entry()`.
#define TOVRA_UPDATE_NATIVE_ENTRY "tovra_update_native_module"
