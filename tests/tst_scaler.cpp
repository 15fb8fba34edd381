/*
 * Tests the area scaler at two levels: the per-axis integer weights, and whole pictures scaled
 * through `scale`. Whole pictures are checked against an exact floating average and between the
 * fastest and portable kernels, which must give identical bytes. Further checks confirm that each
 * of a pixel's four bytes is averaged on its own, that the vertical kernel rounds every tap and
 * clamps, that a side shrunk too far is refused without writing, and that one scaler reused over
 * pictures matches a fresh one. The `scaled` helper feeds every picture test through the same
 * entry point, with top-down or bottom-up target rows.
 */
#include "platform/image/AreaScaler.h"

#include "ImageFixtures.h"

#include <QTest>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Scales through the scaler's own entry point, optionally into bottom-up rows.
QImage scaled(AreaScaler& scaler, const QImage& source, QSize target, bool bottomUp = false)
{
    // The target is allocated at the requested size, so its own stride is passed and the source's
    // stride comes from the source image.
    QImage result(target, QImage::Format_RGB32);
    const std::ptrdiff_t stride = result.bytesPerLine();
    // For bottom-up rows the scaler starts at the last scanline and steps by a negative stride, so
    // it fills the image upward; mirroring it afterwards restores top-down order, so both layouts
    // must compare equal.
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
        // Every case runs once in each axis's unit, so the vertical and horizontal weight scales
        // are both checked against the same coverage rule.
        for (const int one : { AreaScaler::kVerticalOne, AreaScaler::kHorizontalOne }) {
            const QByteArray unit = "in 1/" + QByteArray::number(one);
            QTest::newRow("1920 -> 1250 " + unit) << 1920 << 1250 << one;
            QTest::newRow("1080 -> 960 " + unit) << 1080 << 960 << one;
            QTest::newRow("3840 -> 1250 " + unit) << 3840 << 1250 << one;
            QTest::newRow("1024 -> 1250 (up) " + unit) << 1024 << 1250 << one;
            QTest::newRow("same size " + unit) << 960 << 960 << one;
            QTest::newRow("one pixel " + unit) << 1 << 5 << one;
            // 67 to 2 is 33.5-fold, so source pixel 33 lies half in each target pixel and its
            // weight must be split between two taps.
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
            // The weights of one target pixel must add up to exactly `one`, so a flat area keeps
            // its level after scaling.
            QCOMPARE(
                std::accumulate(axis.weights.begin() + begin, axis.weights.begin() + end, 0), one);
            // `first[i]` plus the tap count must stay inside the source row or column, or the
            // kernels would read past it.
            QVERIFY(axis.first[i] >= 0 && axis.first[i] + (end - begin) <= source);
            for (int t = begin; t < end; ++t) {
                QVERIFY(axis.weights[t] <= one);
                // Accumulates, per source pixel, the fraction of a target pixel it feeds; for 1920
                // to 1250 each should total 1250/1920, about 0.651, within 4/one.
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
        // 3x2 to 7x5 enlarges on both sides, with rows too short to fill even one group of taps.
        QTest::newRow("narrower than a group of taps") << QSize(3, 2) << QSize(7, 5) << false;
        QTest::newRow("one pixel wide, shrunk") << QSize(2, 200) << QSize(1, 40) << false;
        QTest::newRow("one pixel wide, enlarged") << QSize(1, 3) << QSize(3, 7) << false;
        // Rows of 20 values: one vector of 16 and four left over; across, pairs and one more.
        QTest::newRow("five pixels wide, shrunk 32-fold")
            << QSize(160, 200) << QSize(5, 4) << false;
        QTest::newRow("shrunk 63-fold (16 groups, 63 rows)")
            << QSize(1260, 630) << QSize(20, 10) << false;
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
        // Both scalers scale the same picture, so any difference in the kernels shows up as
        // unequal images.
        AreaScaler portable(portableAreaScalerKernels());
        const QImage result = scaled(fastest, picture, target, bottomUp);
        QCOMPARE(scaled(portable, picture, target, bottomUp), result);
        // Weights in 1/128 across cost at most a few levels on the sharpest edges.
        QVERIFY(maxChannelDifference(result, exact) <= 3);
        QVERIFY2(psnr(result, exact) > 55.0, qPrintable(QString::number(psnr(result, exact))));
    }

    void averagesFourChannelsApart_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::newRow("shrunk, odd target") << QSize(960, 540) << QSize(625, 481);
        QTest::newRow("shrunk 3.2-fold (two groups of taps)")
            << QSize(1280, 720) << QSize(400, 300);
        QTest::newRow("enlarged") << QSize(333, 97) << QSize(501, 200);
    }

    void averagesFourChannelsApart()
    {
        // The fourth byte of each pixel, which comparisons of RGB32 pictures skip, carries the
        // blue of another picture: scaled, it must be that picture's scaled blue.
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        const QImage picture = busyPicture(source);
        // Mirroring both ways makes the other picture's values differ from this picture's at the
        // same place, so a mixed-up channel would be caught.
        const QImage other = busyPicture(source).mirrored(true, true);
        QImage both = picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                both.scanLine(y)[4 * x + 3] = other.constScanLine(y)[4 * x];
        for (const AreaScalerKernels& kernels :
            { portableAreaScalerKernels(), fastestAreaScalerKernels() }) {
            AreaScaler scaler(kernels);
            const QImage result = scaled(scaler, both, target);
            const QImage pictureScaled = scaled(scaler, picture, target);
            const QImage otherScaled = scaled(scaler, other, target);
            for (int y = 0; y < target.height(); ++y)
                for (int x = 0; x < target.width(); ++x) {
                    const uchar* pixel = result.constScanLine(y) + 4 * x;
                    // The first three bytes must match this picture scaled alone, and the fourth
                    // must match the first byte of the other picture scaled alone.
                    QVERIFY2(std::equal(pixel, pixel + 3, pictureScaled.constScanLine(y) + 4 * x)
                            && pixel[3] == otherScaled.constScanLine(y)[4 * x],
                        qPrintable(QStringLiteral("%1 at %2, %3").arg(kernels.name).arg(x).arg(y)));
                }
        }
    }

    void verticalKernelsRoundEachTap_data()
    {
        QTest::addColumn<int>("taps");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("white");
        // Vectors of 16 and 32 values and what is left over, for the taps the kernels treat apart.
        for (const int taps : { 1, 2, 3, 4, 64 })
            for (const int count : { 5, 16, 45 })
                QTest::addRow("%d taps, %d values", taps, count) << taps << count << false;
        // White under weights that round up as far as they can: 256 before the clamp.
        QTest::newRow("64 taps of white, clamped") << 64 << 45 << true;
    }

    void verticalKernelsRoundEachTap()
    {
        QFETCH(int, taps);
        QFETCH(int, count);
        QFETCH(bool, white);
        // Values up to 255 * 128, as the rows across hold them, and weights that sum to 2^14.
        std::mt19937 random(std::uint32_t(taps * 100 + count));
        std::vector<std::vector<std::uint16_t>> values(taps);
        std::vector<const std::uint16_t*> rows;
        for (std::vector<std::uint16_t>& row : values) {
            for (int k = 0; k < count; ++k)
                row.push_back(white ? 255 * 128 : std::uint16_t(random() % (255 * 128 + 1)));
            rows.push_back(row.data());
        }
        // Equal shares, rounded down: for 3 taps each gets kVerticalOne/3, and the remainder is
        // added to the first weight further down.
        std::vector<std::int16_t> weights(taps, std::int16_t(AreaScaler::kVerticalOne / taps));
        if (white) {
            QCOMPARE(taps, 64);
            // 128 and 384 alternating give 32 pairs of 512, which already sums to 16384. White
            // under each pair rounds to 128 + 383 = 511, so 32 pairs plus 32 give 16384, and 16384
            // >> 6 is 256.
            for (int t = 0; t < taps; ++t)
                weights[t] = std::int16_t(t % 2 ? 384 : 128);
        } else {
            // Moving a random part of one weight to its neighbour keeps the sum, but spreads the
            // weights unevenly so each tap rounds differently.
            for (int t = 0; t + 1 < taps; t += 2) {
                const int shift = int(random() % (weights[t] + 1));
                weights[t] = std::int16_t(weights[t] - shift);
                weights[t + 1] = std::int16_t(weights[t + 1] + shift);
            }
        }
        // Adds whatever the division left out to the first weight, so the weights sum to exactly
        // kVerticalOne in every case.
        weights[0] = std::int16_t(weights[0] + AreaScaler::kVerticalOne
            - std::accumulate(weights.begin(), weights.end(), 0));

        std::vector<std::uint8_t> expected(count);
        int most = 0;
        for (int k = 0; k < count; ++k) {
            // Starting at 32 makes the final >> 6 round to nearest. Each tap's product is itself
            // rounded to nearest by + 2^14 >> 15, which is why rounded taps can exceed 255.
            int sum = 32;
            for (int t = 0; t < taps; ++t)
                sum += (values[t][k] * weights[t] + (1 << 14)) >> 15;
            most = std::max(most, sum >> 6);
            expected[k] = std::uint8_t(std::min(sum >> 6, 255));
        }
        // Only the white case may go above 255 before the clamp; the random cases must stay within
        // range.
        QCOMPARE(most > 255, white);
        for (const AreaScalerKernels& kernels :
            { portableAreaScalerKernels(), fastestAreaScalerKernels() }) {
            // One spare byte set to 7 catches a kernel that writes past `count` values.
            std::vector<std::uint8_t> out(count + 1, 7);
            kernels.vertical(rows.data(), weights.data(), taps, out.data(), std::size_t(count));
            QCOMPARE(out.back(), std::uint8_t(7));
            out.pop_back();
            QVERIFY2(out == expected, kernels.name);
        }
    }

    // A 2000-pixel row shrunk to 1 is 2000-fold, which must fail and leave the target's fill
    // untouched; shrunk to 32 it is 62.5-fold, which must succeed.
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
        // At equal sizes each weight set is a single full tap, so the output must equal the source
        // byte for byte.
        QCOMPARE(scaled(scaler, picture, picture.size()), picture);
    }

    void keepsNothingOfTheLastPicture()
    {
        // One scaler over pictures of changing sizes and content gives what a new one gives.
        AreaScaler reused;
        // Sizes change between pictures, and the 1920x1080 size returns with different content, so
        // weights or buffers kept from an earlier call would show as a difference from the fresh
        // scaler.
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
