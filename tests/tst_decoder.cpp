#include "platform/image/TurboJpegDecoder.h"

#include "CodedJpeg.h"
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

    // The cost of a file is read from its markers: a small file can declare a picture, or a number
    // of scans, that would hold the player for seconds. The neighbouring rows show that each
    // refused coding decodes at a size within bounds.
    void refusesFilesTooCostlyToDecode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shown");
        const QByteArray arithmetic
            = encodeCodedJpeg(halves(QSize(1250, 960)), { .arithmetic = true });
        QTest::newRow("arithmetic coded frame") << arithmetic << true;
        // Decodes whole without a warning: the coded data runs out into an end marker, after
        // which the arithmetic decoder reads zeros.
        QTest::newRow("the same bytes declaring 64280 x 33319")
            << withDeclaredSize(arithmetic, QSize(64280, 33319)) << false;
        // Arithmetic-coded blocks count sixteen times: a picture that shows in Huffman coding
        // may not in arithmetic coding.
        const QImage twelveMegapixels = halves(QSize(4096, 3072));
        QTest::newRow("Huffman coded, 4096 x 3072")
            << encodeCodedJpeg(twelveMegapixels, {}) << true;
        QTest::newRow("arithmetic coded, 4096 x 3072")
            << encodeCodedJpeg(twelveMegapixels, { .arithmetic = true }) << false;
        QTest::newRow("progressive frame")
            << encodeCodedJpeg(halves(QSize(1250, 960)), { .progressive = true }) << true;

        const QByteArray manyScansSmall
            = encodeCodedJpeg(halves(QSize(256, 256)), { .singleBitScans = 480 });
        const QByteArray manyScansLarge
            = encodeCodedJpeg(halves(QSize(2048, 2048)), { .singleBitScans = 480 });
        QTest::newRow("480 scans of 256 x 256") << manyScansSmall << true;
        QTest::newRow("480 scans of 2048 x 2048") << manyScansLarge << false;
        QTest::newRow("480 scans of 256 x 256 behind fill bytes and stray markers")
            << withFillBytesAndStrayMarkers(manyScansSmall) << true;
        QTest::newRow("480 scans of 2048 x 2048 behind fill bytes and stray markers")
            << withFillBytesAndStrayMarkers(manyScansLarge) << false;

        // A progressive file is held whole while it decodes: 34 MB of coefficients at 4:2:0,
        // 69 MB at 4:4:4.
        const QImage large = halves(QSize(3400, 3400));
        QTest::newRow("progressive 4:2:0, 3400 x 3400")
            << encodeCodedJpeg(large, { .progressive = true }) << true;
        QTest::newRow("progressive 4:4:4, 3400 x 3400")
            << encodeCodedJpeg(large, { .progressive = true, .fullChroma = true }) << false;
        QTest::newRow("baseline 4:4:4, 3400 x 3400")
            << encodeCodedJpeg(large, { .fullChroma = true }) << true;
    }

    void refusesFilesTooCostlyToDecode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shown);
        TurboJpegDecoder decoder;
        QCOMPARE(!decoder.decodeToFit(bytes, QSize(740, 567)).isNull(), shown);
    }
};

QTEST_GUILESS_MAIN(TestDecoder)
#include "tst_decoder.moc"
