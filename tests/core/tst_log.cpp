#include "core/log.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

using namespace tovra;

class TstLog : public QObject {
    Q_OBJECT

    static QString logPath() { return test::homeDir() + QStringLiteral("/Documents/tovravpn.log"); }

private slots:
    void init()
    {
        Log::resetForTesting();
        QDir().mkpath(test::homeDir() + QStringLiteral("/Documents"));
        QFile::remove(logPath());
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("micro");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no microseconds") << 0 << QByteArray("Date: 2026-03-07 09:05:04.012 Message: Error parse SNIs: x.\r\n");
        QTest::newRow("microseconds") << 7 << QByteArray("Date: 2026-03-07 09:05:04.012007 Message: Error parse SNIs: x.\r\n");
    }
    void lineFormat()
    {
        QFETCH(int, micro);
        QFETCH(QByteArray, expected);
        const QDateTime t(QDate(2026, 3, 7), QTime(9, 5, 4, 12));
        QCOMPARE(Log::formatLine(t, micro, QStringLiteral("Error parse SNIs: x")), expected);
    }

    void logAppendsLinesToDocumentsFile()
    {
        Log::log(QStringLiteral("Delete file error."));
        Log::log(QStringLiteral("Привет"));
        QCOMPARE(Log::filePath(), logPath());
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.size(), 3); // two lines and the empty rest
        QRegularExpression re(QStringLiteral(R"(^Date: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})? Message: (.*)\.\r$)"));
        auto m1 = re.match(QString::fromUtf8(lines[0]));
        QVERIFY(m1.hasMatch());
        QCOMPARE(m1.captured(2), QStringLiteral("Delete file error.")); // ends in ".."
        auto m2 = re.match(QString::fromUtf8(lines[1]));
        QVERIFY(m2.hasMatch());
        QCOMPARE(m2.captured(2), QStringLiteral("Привет"));
    }

    void sizeRuleAtInit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("survives");
        QTest::newRow("exactly 10 MiB") << qint64(10485760) << true;
        QTest::newRow("one byte more") << qint64(10485761) << false;
    }
    void sizeRuleAtInit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, survives);
        {
            QFile f(logPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size));
        }
        Log::initFile();
        QVERIFY(QFile::exists(logPath())); // a new empty file when deleted
        QCOMPARE(QFileInfo(logPath()).size(), survives ? size : qint64(0));
        // The rule applies only at preparation: later lines append to any size.
        Log::log(QStringLiteral("x"));
        QVERIFY(QFileInfo(logPath()).size() > (survives ? size : 0));
    }

    void missingDocumentsFolderIsRetried()
    {
        QDir(test::homeDir() + QStringLiteral("/Documents")).removeRecursively();
        Log::log(QStringLiteral("lost"));
        QVERIFY(Log::filePath().isEmpty());
        QDir().mkpath(test::homeDir() + QStringLiteral("/Documents"));
        Log::log(QStringLiteral("kept"));
        QCOMPARE(Log::filePath(), logPath());
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        QVERIFY(all.contains("Message: kept.\r\n"));
        QVERIFY(!all.contains("lost"));
    }
};

TOVRA_TEST_MAIN(TstLog)
#include "tst_log.moc"
