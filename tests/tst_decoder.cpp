#include "platform/TurboJpegDecoder.h"

#include "ImageFixtures.h"
#include "JpegFile.h"

#include <QPainter>
#include <QTest>

namespace {

// Left half red, right half blue: shows a mirrored or misplaced picture, and the seam shows the
// scaling.
QImage halves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, size.width() / 2, size.height(), QColor(220, 30, 30));
    painter.fillRect(
        size.width() / 2, 0, size.width() - size.width() / 2, size.height(), QColor(30, 40, 220));
    return image;
}

} // namespace

class TestDecoder : public QObject {
    Q_OBJECT

private slots:
    void fitsPicturesIntoTheBox_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("a frame in the player")
            << QSize(1250, 960) << QSize(740, 567) << QSize(738, 567);
        QTest::newRow("a frame in a tall window")
            << QSize(1250, 960) << QSize(400, 600) << QSize(400, 307);
        QTest::newRow("large, decoded at a reduced scale")
            << QSize(4000, 3000) << QSize(740, 567) << QSize(740, 555);
        QTest::newRow("small, enlarged") << QSize(300, 200) << QSize(740, 567) << QSize(740, 493);
        QTest::newRow("a frame in a large window")
            << QSize(1250, 960) << QSize(1920, 1080) << QSize(1406, 1080);
    }

    void fitsPicturesIntoTheBox()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, box);
        QFETCH(QSize, fitted);
        TurboJpegDecoder decoder;
        const QImage shown = decoder.decodeToFit(encodeJpeg(halves(picture), 90), box);
        QCOMPARE(shown.size(), fitted);
        // Away from the seam, the halves keep their colours.
        const QRect left(2, 2, fitted.width() / 2 - 6, fitted.height() - 4);
        const QRect right(fitted.width() / 2 + 4, 2, fitted.width() / 2 - 6, fitted.height() - 4);
        QVERIFY(meanChannelDifference(shown, halves(fitted), left) < 3.0);
        QVERIFY(meanChannelDifference(shown, halves(fitted), right) < 3.0);
    }

    void showsNothingInABoxTooSmallToShrinkInto()
    {
        // Even at an eighth, 2000 pixels into one is beyond what the scaler averages.
        TurboJpegDecoder decoder;
        QVERIFY(decoder.decodeToFit(encodeJpeg(halves(QSize(2000, 8)), 75), QSize(1, 3)).isNull());
        QCOMPARE(decoder.decodeToFit(encodeJpeg(halves(QSize(2000, 8)), 75), QSize(500, 3)).size(),
            QSize(500, 2));
    }

    void refusesWhatDoesNotDecodeWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = encodeJpeg(halves(QSize(640, 480)), 75);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << good.left(good.size() * 2 / 3);
        QTest::newRow("no image data") << good.left(200);
        QTest::newRow("a BMP") << bmpFileOf(halves(QSize(64, 64)));
        QTest::newRow("random bytes") << QByteArray(4096, char(0x5A));
    }

    void refusesWhatDoesNotDecodeWhole()
    {
        QFETCH(QByteArray, bytes);
        TurboJpegDecoder decoder;
        QVERIFY(decoder.decodeToFit(bytes, QSize(740, 567)).isNull());
        // And goes on decoding what does.
        QVERIFY(
            !decoder.decodeToFit(encodeJpeg(halves(QSize(64, 48)), 75), QSize(64, 48)).isNull());
    }
};

QTEST_GUILESS_MAIN(TestDecoder)
#include "tst_decoder.moc"
