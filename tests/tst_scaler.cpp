#include "platform/AreaScaler.h"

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
        QTest::newRow("1920 -> 1250") << 1920 << 1250;
        QTest::newRow("1080 -> 960") << 1080 << 960;
        QTest::newRow("3840 -> 1250") << 3840 << 1250;
        QTest::newRow("1024 -> 1250 (up)") << 1024 << 1250;
        QTest::newRow("same size") << 960 << 960;
        QTest::newRow("one pixel") << 1 << 5;
    }

    void weightsCoverEverySourcePixelOnce()
    {
        QFETCH(int, source);
        QFETCH(int, target);
        const AreaScaler::Axis axis = AreaScaler::makeAxis(source, target);
        std::vector<double> coverage(source, 0.0);
        for (int i = 0; i < target; ++i) {
            const int begin = axis.offset[i];
            const int end = axis.offset[i + 1];
            QCOMPARE(std::accumulate(axis.weights.begin() + begin, axis.weights.begin() + end, 0),
                AreaScaler::kWeightOne);
            QVERIFY(axis.first[i] >= 0 && axis.first[i] + (end - begin) <= source);
            for (int t = begin; t < end; ++t)
                coverage[axis.first[i] + t - begin]
                    += double(axis.weights[t]) / AreaScaler::kWeightOne;
        }
        // Each source pixel carries the same total weight, source / target of a target pixel.
        for (int j = 0; j < source; ++j)
            QVERIFY2(qAbs(coverage[j] - double(target) / source) < 0.002,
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
    }

    void matchesTheExactAreaAverage()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(bool, bottomUp);
        const QImage picture = busyPicture(source);
        AreaScaler scaler;
        const QImage result = scaled(scaler, picture, target, bottomUp);
        QVERIFY(maxChannelDifference(result, referenceAreaAverage(picture, target)) <= 1);
    }

    void copiesAtTheSameSize()
    {
        const QImage picture = busyPicture(QSize(640, 480));
        AreaScaler scaler;
        QCOMPARE(scaled(scaler, picture, picture.size()), picture);
    }

    void followsAChangeOfSourceSize()
    {
        AreaScaler scaler;
        const QImage large = busyPicture(QSize(1920, 1080));
        const QImage small = busyPicture(QSize(800, 600));
        QVERIFY(maxChannelDifference(scaled(scaler, large, QSize(1250, 960)),
                    referenceAreaAverage(large, QSize(1250, 960)))
            <= 1);
        QVERIFY(maxChannelDifference(scaled(scaler, small, QSize(1250, 960)),
                    referenceAreaAverage(small, QSize(1250, 960)))
            <= 1);
    }
};

QTEST_GUILESS_MAIN(TestScaler)
#include "tst_scaler.moc"
