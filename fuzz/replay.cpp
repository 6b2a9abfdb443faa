// Replays a harness's saved corpus and every crash found by the fuzzer as an
// ordinary test of the normal build: each file goes through the harness's
// LLVMFuzzerTestOneInput(), which aborts on a broken property.
#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TstFuzzReplay : public QObject {
    Q_OBJECT
private slots:
    void replay_data();
    void replay();
};

void TstFuzzReplay::replay_data()
{
    QTest::addColumn<QString>("path");
    int files = 0;
    for (const char *dir : {FUZZ_CORPUS_DIR, FUZZ_CRASHES_DIR}) {
        const QDir d(QString::fromUtf8(dir));
        for (const QFileInfo &f : d.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (f.fileName() == QLatin1String(".gitkeep"))
                continue;
            QTest::newRow(qPrintable(d.dirName() + QLatin1Char('/') + f.fileName())) << f.absoluteFilePath();
            ++files;
        }
    }
    QVERIFY2(files > 0, "the harness has no saved corpus");
}

void TstFuzzReplay::replay()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.errorString()));
    const QByteArray input = f.readAll();
    QCOMPARE(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size())), 0);
}

QTEST_GUILESS_MAIN(TstFuzzReplay)
#include "replay.moc"
