#include "app/app_icon.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

using namespace tovra;

namespace {
const QString kIcon = QStringLiteral(TOVRA_RUN_DIR "/assets/app_icon.ico");

QImage at(const QIcon &icon, QSize size)
{
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}
} // namespace

class TstAppIcon : public QObject {
    Q_OBJECT
private slots:
    // The PNG image stored inside the file is decoded without asking every
    // image-format plugin: the plugins a PNG probe would load stay unloaded. (First: nothing
    // else in this process has read an image yet.)
    void pngImageWithoutPluginProbe()
    {
        const QIcon icon = loadIcoIcon(kIcon);
        QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray text = maps.readAll();
        QVERIFY2(!text.contains("libqtiff") && !text.contains("libqjpeg"), "the plugin probe ran");
    }

    // The application icon holds the same images as Qt's own reading of the
    // file: every size, pixel for pixel.
    void sameAsQIcon()
    {
        const QIcon expected(kIcon);
        const QIcon icon = loadIcoIcon(kIcon);
        QVERIFY(!expected.availableSizes().isEmpty());
        QCOMPARE(icon.availableSizes(), expected.availableSizes());
        for (const QSize &size : expected.availableSizes())
            QCOMPARE(at(icon, size), at(expected, size));
        // Also in between sizes (scaled from the nearest).
        QCOMPARE(at(icon, QSize(24, 24)), at(expected, QSize(24, 24)));
    }

    // The window's icon is made on first use, once for all its copies, and
    // then shows what the file holds; a missing file shows nothing.
    void deferredIconMadeOnFirstUse()
    {
        int made = 0;
        const QIcon icon = deferredIcon([&made] {
            ++made;
            return loadIcoIcon(kIcon);
        });
        const QIcon copy = icon;
        QCOMPARE(made, 0);
        const QIcon expected = loadIcoIcon(kIcon);
        QCOMPARE(icon.availableSizes(), expected.availableSizes());
        QCOMPARE(made, 1);
        QCOMPARE(at(copy, QSize(32, 32)), at(expected, QSize(32, 32)));
        QCOMPARE(at(icon, QSize(24, 24)), at(expected, QSize(24, 24)));
        QPixmap drawn(48, 48);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        copy.paint(&painter, drawn.rect());
        painter.end();
        QCOMPARE(drawn.toImage().convertToFormat(QImage::Format_ARGB32), at(expected, QSize(48, 48)));
        QCOMPARE(made, 1);
        const QIcon missing = deferredIcon([] { return loadIcoIcon(QStringLiteral("/nonexistent/app_icon.ico")); });
        QVERIFY(missing.availableSizes().isEmpty());
        QVERIFY(missing.pixmap(QSize(32, 32)).isNull());
    }

    // Not an icon file, a cut file or a missing one: what Qt makes of it.
    void otherFilesAsQIcon_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QFile f(kIcon);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray ico = f.readAll();
        QTest::newRow("not an icon") << QByteArray("plain text, not an image");
        QTest::newRow("cut directory") << ico.left(20);
        QTest::newRow("cut image data") << ico.left(ico.size() - 100);
        QTest::newRow("empty") << QByteArray();
    }
    void otherFilesAsQIcon()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.ico"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const QIcon expected(path);
        const QIcon icon = loadIcoIcon(path);
        QCOMPARE(icon.availableSizes(), expected.availableSizes());
        QCOMPARE(icon.isNull(), expected.isNull());
        const QString missing = dir.filePath(QStringLiteral("missing.ico"));
        QCOMPARE(loadIcoIcon(missing).availableSizes(), QIcon(missing).availableSizes());
        QCOMPARE(loadIcoIcon(missing).isNull(), QIcon(missing).isNull());
    }
};

QTEST_MAIN(TstAppIcon)
#include "tst_app_icon.moc"
