// Update download: the installer's signature check and the SFTP stream
// (sshd on loopback, libssh on its own thread, blocks handed back to the
// event loop), for a 64 MiB installer.

#include "core/settings.h"
#include "installer_kit.h"
#include "sftp_host.h"
#include "update/installer_signature.h"
#include "update/sftp_download.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype kSize = 64 * 1024 * 1024;

QByteArray bigContent()
{
    QByteArray data(kSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) >> 7);
    return data;
}

void BM_SignatureCheck(benchmark::State &state)
{
    QTemporaryDir dir;
    tovra::installer::CodeSigning signing;
    QString error;
    if (!signing.create(dir.path(), &error) || !signing.addSigner(QStringLiteral("s"), QStringLiteral("Publisher"))) {
        state.SkipWithError("signing");
        return;
    }
    const QString path = dir.filePath(QStringLiteral("update.exe"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(signing.sign(bigContent(), QStringLiteral("s")));
    f.close();
    for (auto _ : state) {
        const tovra::Status status = tovra::checkInstallerSignature(path, QStringLiteral("Publisher"), {signing.caFile()});
        if (!status)
            state.SkipWithError(qPrintable(status.error()));
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_SignatureCheck)->Unit(benchmark::kMillisecond);

void BM_SftpDownload(benchmark::State &state)
{
    const QString reason = tovra::fake::SftpHost::unavailableReason();
    if (!reason.isEmpty()) {
        state.SkipWithError(qPrintable(reason));
        return;
    }
    tovra::fake::SftpHost host;
    QString error;
    if (!host.start(QDir(QStringLiteral(TOVRA_RUN_DIR)).absoluteFilePath(QStringLiteral("..")), &error) ||
        !host.putFile(QStringLiteral("big.exe"), bigContent())) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    tovra::SftpSource source;
    source.host = QStringLiteral("127.0.0.1");
    source.port = host.port();
    source.user = host.user();
    source.privateKey = host.clientPrivateKey();
    source.hostKey = host.hostKey();
    source.remotePath = QStringLiteral("/files/big.exe");
    source.blockSize = int(state.range(0));
    source.readsInFlight = int(state.range(1));
    for (auto _ : state) {
        tovra::SftpDownload download;
        QEventLoop loop;
        qint64 received = 0;
        QObject::connect(&download, &tovra::SftpDownload::block, &loop,
                         [&](const QByteArray &data, qint64) { received += data.size(); });
        QObject::connect(&download, &tovra::SftpDownload::finished, &loop, [&] { loop.quit(); });
        download.start(source);
        loop.exec();
        if (received != kSize)
            state.SkipWithError("incomplete download");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_SftpDownload)
    ->Args({32 * 1024, 1})
    ->Args({64 * 1024, 1})
    ->Args({64 * 1024, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
