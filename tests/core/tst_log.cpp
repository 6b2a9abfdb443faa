#include "core/log.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

using namespace tovra;

class TstLog : public QObject {
    Q_OBJECT

    static QString logPath() { return test::homeDir() + QStringLiteral("/Documents/tovravpn.log"); }

    // Each case has a log file of its own, as a fresh run has.
    std::unique_ptr<LogFile> m_file;
    std::unique_ptr<Log::Installed> m_installed;

private slots:
    void init()
    {
        m_installed.reset();
        m_file = std::make_unique<LogFile>();
        m_installed = std::make_unique<Log::Installed>(*m_file);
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
        QCOMPARE(m_file->filePath(), logPath());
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
        m_file->initFile();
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
        QVERIFY(m_file->filePath().isEmpty());
        QDir().mkpath(test::homeDir() + QStringLiteral("/Documents"));
        Log::log(QStringLiteral("kept"));
        QCOMPARE(m_file->filePath(), logPath());
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        QVERIFY(all.contains("Message: kept.\r\n"));
        QVERIFY(!all.contains("lost"));
    }

    // A file in a folder given to it, and the file installed before coming
    // back when a later one ends.
    void installedFileTakesTheLines()
    {
        QTemporaryDir other;
        {
            LogFile given(other.path());
            Log::Installed installed(given);
            Log::log(QStringLiteral("to the given folder"));
            QCOMPARE(given.filePath(), other.filePath(QStringLiteral("tovravpn.log")));
        }
        Log::log(QStringLiteral("to the documents"));
        QFile g(other.filePath(QStringLiteral("tovravpn.log")));
        QVERIFY(g.open(QIODevice::ReadOnly));
        const QByteArray given = g.readAll();
        QVERIFY(given.contains("Message: to the given folder.\r\n"));
        QVERIFY(!given.contains("documents"));
        QFile d(logPath());
        QVERIFY(d.open(QIODevice::ReadOnly));
        QVERIFY(d.readAll().contains("Message: to the documents.\r\n"));
    }
};

TOVRA_TEST_MAIN(TstLog)
#include "tst_log.moc"
