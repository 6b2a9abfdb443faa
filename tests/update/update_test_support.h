#pragma once

// Shared pieces of the update tests: the fake service's update hosts, the
// SFTP host (sshd), signed variants of the stand-in installer and a stand-in
// for the dialog.

#include "core/settings.h"
#include "fake_service.h"
#include "installer_kit.h"
#include "sftp_host.h"
#include "update/update_download.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <memory>

namespace tovra::test {

inline const QString kPublisher = QStringLiteral("Tovra Test Publisher");
inline const QString kInstallerName = QStringLiteral("WINDOWS_TovraVPN_1.5.0_setup.exe");

// What the download asked of its dialog.
struct DialogProbe {
    bool shown = true;
    int closes = 0;
    QStringList errors;
    QStringList errorsWhileHidden; // errors shown after the dialog had closed

    UpdateDialogHooks hooks()
    {
        return UpdateDialogHooks{[this] { return shown; },
                                 [this] {
                                     shown = false;
                                     ++closes;
                                 },
                                 [this](const QString &text) {
                                     errors << text;
                                     if (!shown)
                                         errorsWhileHidden << text;
                                 }};
    }
};

inline QByteArray standinProgram()
{
    QFile f(QStringLiteral(TOVRA_INSTALLER_EXE));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The arguments of every run of the installer in the working directory.
inline QStringList installerRuns()
{
    QFile f(QDir::current().absoluteFilePath(QStringLiteral("installer-runs.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A folder for the SFTP host's chroot: owned by root and writable by nobody
// else all the way up (the build folder).
inline QString sftpBaseFolder()
{
    return QDir(QStringLiteral(TOVRA_RUN_DIR)).absoluteFilePath(QStringLiteral(".."));
}

} // namespace tovra::test
