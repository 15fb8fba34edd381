#include "platform/image/AreaScaler.h"

#include "ImageFixtures.h"

#include <QTest>

#include <numeric>

namespace {

// Scales through the scaler's own entry point, optionally into bottom-up rows.
QImage scaled(AreaScaler& scaler, const QImage& source, QSize target, bool bottomUp = false)
{
    QImage result(target, QImage::Format_RGB32);
    const std::ptrdiff_t stride = result.bytesPerLine();
    uchar* first = bottomUp ? result.scanLine(target.height() - 1) : result.bits();
    scaler.scale(source.constBits(), source.width(), source.height(), source.bytesPerLine(), first,
        target.width(), target.height(), bottomUp ? -stride : stride);
    if (bottomUp)
        result = result.mirrored(false, true);
    return result;
}

} // namespace

class TestScaler : public QObject {
    Q_OBJECT

private slots:
    void weightsCoverEverySourcePixelOnce_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("one");
        for (const int one : { AreaScaler::kVerticalOne, AreaScaler::kHorizontalOne }) {
            const QByteArray unit = "in 1/" + QByteArray::number(one);
            QTest::newRow("1920 -> 1250 " + unit) << 1920 << 1250 << one;
            QTest::newRow("1080 -> 960 " + unit) << 1080 << 960 << one;
            QTest::newRow("3840 -> 1250 " + unit) << 3840 << 1250 << one;
            QTest::newRow("1024 -> 1250 (up) " + unit) << 1024 << 1250 << one;
            QTest::newRow("same size " + unit) << 960 << 960 << one;
            QTest::newRow("one pixel " + unit) << 1 << 5 << one;
            QTest::newRow("shrunk 33.5-fold " + unit) << 67 << 2 << one;
            QTest::newRow("shrunk 63-fold " + unit) << 630 << 10 << one;
        }
    }

    void weightsCoverEverySourcePixelOnce()
    {
        QFETCH(int, source);
        QFETCH(int, target);
        QFETCH(int, one);
        const AreaScaler::Axis axis = AreaScaler::makeAxis(source, target, one);
        std::vector<double> coverage(source, 0.0);
        for (int i = 0; i < target; ++i) {
            const int begin = axis.offset[i];
            const int end = axis.offset[i + 1];
            QCOMPARE(
                std::accumulate(axis.weights.begin() + begin, axis.weights.begin() + end, 0), one);
            QVERIFY(axis.first[i] >= 0 && axis.first[i] + (end - begin) <= source);
            for (int t = begin; t < end; ++t) {
                QVERIFY(axis.weights[t] <= one);
                coverage[axis.first[i] + t - begin] += double(axis.weights[t]) / one;
            }
        }
        // Each source pixel carries the same total weight, source / target of a target pixel,
        // up to the rounding of the weights.
        for (int j = 0; j < source; ++j)
            QVERIFY2(qAbs(coverage[j] - double(target) / source) < 4.0 / one,
                qPrintable(QString::number(j)));
    }

    void matchesTheExactAreaAverage_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<bool>("bottomUp");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(1250, 960) << false;
        QTest::newRow("1920x1080 into bottom-up rows")
            << QSize(1920, 1080) << QSize(1250, 960) << true;
        QTest::newRow("2560x1440") << QSize(2560, 1440) << QSize(1250, 960) << false;
        QTest::newRow("1024x768 (enlarged)") << QSize(1024, 768) << QSize(1250, 960) << false;
        QTest::newRow("odd sizes") << QSize(333, 97) << QSize(125, 96) << false;
        QTest::newRow("3840x2160 (five taps a side)")
            << QSize(3840, 2160) << QSize(1250, 960) << false;
        QTest::newRow("odd target width") << QSize(1920, 1080) << QSize(1251, 961) << false;
        QTest::newRow("narrower than a group of taps") << QSize(3, 2) << QSize(7, 5) << false;
        QTest::newRow("one pixel wide, shrunk") << QSize(2, 200) << QSize(1, 40) << false;
    }

    void matchesTheExactAreaAverage()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(bool, bottomUp);
        const QImage picture = busyPicture(source);
        const QImage exact = referenceAreaAverage(picture, target);
        // The fastest kernels of this processor and the portable ones compute the same integers.
        AreaScaler fastest;
        AreaScaler portable(portableAreaScalerKernels());
        const QImage result = scaled(fastest, picture, target, bottomUp);
        QCOMPARE(scaled(portable, picture, target, bottomUp), result);
        // Weights in 1/128 across cost at most a few levels on the sharpest edges.
        QVERIFY(maxChannelDifference(result, exact) <= 3);
        QVERIFY2(psnr(result, exact) > 55.0, qPrintable(QString::number(psnr(result, exact))));
    }

    void refusesToShrinkASideMoreThan63Fold()
    {
        const QImage picture = busyPicture(QSize(2000, 8));
        QImage target(QSize(1, 3), QImage::Format_RGB32);
        target.fill(qRgb(1, 2, 3));
        AreaScaler scaler;
        QVERIFY(!scaler.scale(picture.constBits(), 2000, 8, picture.bytesPerLine(), target.bits(),
            1, 3, target.bytesPerLine()));
        QCOMPARE(target.pixel(0, 0), qRgb(1, 2, 3));
        QImage wider(QSize(32, 3), QImage::Format_RGB32);
        QVERIFY(scaler.scale(picture.constBits(), 2000, 8, picture.bytesPerLine(), wider.bits(), 32,
            3, wider.bytesPerLine()));
    }

    void copiesAtTheSameSize()
    {
        const QImage picture = busyPicture(QSize(640, 480));
        AreaScaler scaler;
        QCOMPARE(scaled(scaler, picture, picture.size()), picture);
    }

    void keepsNothingOfTheLastPicture()
    {
        // One scaler over pictures of changing sizes and content gives what a new one gives.
        AreaScaler reused;
        const QImage pictures[] = { busyPicture(QSize(1920, 1080)), busyPicture(QSize(800, 600)),
            busyPicture(QSize(1920, 1080)).mirrored(true, true), busyPicture(QSize(2560, 1440)) };
        for (const QImage& picture : pictures) {
            AreaScaler fresh;
            QCOMPARE(scaled(reused, picture, QSize(1250, 960)),
                scaled(fresh, picture, QSize(1250, 960)));
        }
    }
};

QTEST_GUILESS_MAIN(TestScaler)
#include "tst_scaler.moc"
