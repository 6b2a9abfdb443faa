// The QR renderer: the image is read back by a real decoder (zbarimg) over
// the panel's silver and over white, and checked for size, quiet zone,
// colours and square modules.
#include "qr_decode.h"
#include "test_support.h"

#include "ui/controls/qr_image.h"

#include <QApplication>
#include <QPainter>
#include <QStandardPaths>

using namespace tovra;

namespace {

// What zbarimg reads from `image` laid over `background`; empty when nothing.
QString decode(const QImage &image, QColor background)
{
    QImage shown(image.size() + QSize(40, 40), QImage::Format_RGB32);
    shown.fill(background);
    QPainter p(&shown);
    p.drawImage(20, 20, image);
    p.end();
    return test::decodeQr(shown);
}

} // namespace

class TstQrImage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QFAIL("zbarimg is missing (Debian package zbar-tools, scripts/install-deps)");
    }

    void decodesBackToTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        // A transfer secret: 128 hexadecimal digits.
        QTest::newRow("transfer secret") << QString::fromLatin1(QByteArray(64, '\xa7').toHex() + QByteArray(64, '\x3c').toHex())
                                         << 256;
        QTest::newRow("short text") << QStringLiteral("tovra") << 256;
        QTest::newRow("non-ASCII text") << QStringLiteral("ключ №1 ✓") << 256;
        QTest::newRow("long text, larger version") << QString(600, QLatin1Char('x')) << 512;
    }
    void decodesBackToTheText()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        const QImage image = renderQrCode(text, width);
        QCOMPARE(image.size(), QSize(width, width));
        QCOMPARE(decode(image, QColor(0xC3, 0xC3, 0xC3)), text);
        QCOMPARE(decode(image, Qt::white), text);
    }

    // Black modules on a transparent background, nothing inside the quiet
    // zone, and the finder pattern in the corner as wide as it is high.
    void modulesOnTransparentBackground()
    {
        const QImage image = renderQrCode(QString(128, QLatin1Char('a')), 256).convertToFormat(QImage::Format_ARGB32);
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                const bool inQuietZone =
                    x < kQrQuietZone || y < kQrQuietZone || x >= 256 - kQrQuietZone || y >= 256 - kQrQuietZone;
                if (qAlpha(px) == 0)
                    continue;
                QVERIFY2(!inQuietZone, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                QCOMPARE(px, qRgba(0, 0, 0, 255));
                ++dark;
            }
        }
        QVERIFY(dark > 236 * 236 / 4);
        // The top-left finder pattern: a dark run from the quiet zone's edge.
        int across = 0;
        while (qAlpha(image.pixel(kQrQuietZone + across, kQrQuietZone)) == 255)
            ++across;
        int down = 0;
        while (qAlpha(image.pixel(kQrQuietZone, kQrQuietZone + down)) == 255)
            ++down;
        QCOMPARE(across, down);
        // 128 bytes take version 6 (41 modules): 7 of 236 / 41 pixels each.
        QCOMPARE(across, 40);
    }

    void nothingWhenItCannotBeDrawn()
    {
        QVERIFY(renderQrCode(QString(3000, QLatin1Char('x')), 256).isNull()); // more than a QR code holds
        QVERIFY(renderQrCode(QStringLiteral("tovra"), 20).isNull());          // no room inside the quiet zone
        QVERIFY(renderQrCode(QString(), 256).isNull());
        // The button face: 21 modules in 20 pixels still make a picture.
        const QImage face = renderQrCode(QStringLiteral("tovra"), 40);
        QCOMPARE(face.size(), QSize(40, 40));
        QCOMPARE(qAlpha(face.pixel(10, 10)), 255); // the finder's corner
        QCOMPARE(qAlpha(face.pixel(9, 9)), 0);
    }
};

TOVRA_TEST_GUI_MAIN(TstQrImage)
#include "tst_qr_image.moc"
