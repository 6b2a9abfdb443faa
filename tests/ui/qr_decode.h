#pragma once

// Reads a QR code back with a real decoder (zbarimg, Debian zbar-tools).

#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tovra::test {

// What zbarimg reads from `image`; empty when nothing.
inline QString decodeQr(const QImage &image)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("qr.png"));
    if (!image.save(file))
        return {};
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), file});
    if (!zbar.waitForFinished(20000))
        return {};
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

} // namespace tovra::test
