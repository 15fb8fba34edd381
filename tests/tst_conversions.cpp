/*
 * Table-driven Qt tests pin down three conversion helpers. The first truncates a double toward
 * zero into a 64-bit integer, the second keeps the low 32 bits of a 64-bit value, and the third
 * toggles a 32-bit flag in place. Each `*_data` slot builds rows that the slot of the same name
 * fetches and compares. Doubles that no 64-bit integer can hold, such as 2^63, anything beyond
 * ±2^63, infinities and NaN, are expected to come out as the 64-bit minimum.
 */
#include "app/AppState.h"
#include "app/Conversions.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestConversions : public QObject {
    Q_OBJECT

private slots:
    void truncates_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("expected");
        constexpr qint64 kMin = std::numeric_limits<qint64>::min();
        constexpr double kInf = std::numeric_limits<double>::infinity();
        QTest::newRow("300 / 7") << 300.0 / 7 << qint64(42);
        QTest::newRow("1.99") << 1.99 << qint64(1);
        QTest::newRow("0.5") << 0.5 << qint64(0);
        QTest::newRow("2.9") << 2.9 << qint64(2);
        QTest::newRow("-2.9") << -2.9 << qint64(-2);
        QTest::newRow("-0.5") << -0.5 << qint64(0);
        QTest::newRow("-0") << -0.0 << qint64(0);
        QTest::newRow("300 / 400") << 300.0 / 400 << qint64(0);
        QTest::newRow("beyond 32 bits") << 5e9 << qint64(5000000000);
        // Doubles near 2^63 lie 1024 apart, so 2^63 − 1024 is the largest double below 2^63 and
        // converts exactly.
        QTest::newRow("largest below 2^63") << 9223372036854774784.0 << qint64(9223372036854774784);
        QTest::newRow("-2^63") << -9223372036854775808.0 << kMin;
        // 2^63 is one past qint64's maximum, so it falls into the out-of-range case. The -2^63 row
        // above is exact and yields the same kMin as a true result.
        QTest::newRow("2^63") << 9223372036854775808.0 << kMin;
        // Below -2^63 doubles lie 2048 apart, so -2^63 − 2048 is the next double down.
        QTest::newRow("below -2^63") << -9223372036854777856.0 << kMin;
        QTest::newRow("1e308") << 1e308 << kMin;
        QTest::newRow("-1e308") << -1e308 << kMin;
        QTest::newRow("+inf (300 / 0)") << 300.0 / 0.0 << kMin;
        QTest::newRow("-inf") << -kInf << kMin;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << kMin;
    }

    void truncates()
    {
        QFETCH(double, value);
        QFETCH(qint64, expected);
        QCOMPARE(toTruncatedInt(value), expected);
    }

    void keepsTheLow32Bits_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint32>("expected");
        QTest::newRow("small") << qint64(42) << qint32(42);
        QTest::newRow("negative") << qint64(-2) << qint32(-2);
        // 2^31 is 0x80000000, whose low 32 bits read as signed are qint32's minimum.
        QTest::newRow("2^31 wraps") << qint64(2147483648) << std::numeric_limits<qint32>::min();
        QTest::newRow("2^32 + 5") << qint64(4294967301) << qint32(5);
        // 0x8000000000000000 has all 32 low bits zero.
        QTest::newRow("64-bit minimum") << std::numeric_limits<qint64>::min() << qint32(0);
    }

    void keepsTheLow32Bits()
    {
        QFETCH(qint64, value);
        QFETCH(qint32, expected);
        QCOMPARE(lowBits32(value), expected);
    }

    void togglesFlagsToZeroOrOne_data()
    {
        QTest::addColumn<qint32>("before");
        QTest::addColumn<qint32>("after");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("1") << 1 << 0;
        // The rows expect 2 to toggle like 0 and -1 like 1, and every result to be exactly 0 or 1.
        QTest::newRow("2 counts as 0") << 2 << 1;
        QTest::newRow("-1 counts as 1") << -1 << 0;
    }

    void togglesFlagsToZeroOrOne()
    {
        QFETCH(qint32, before);
        QFETCH(qint32, after);
        // A local copy is used because the second comparison checks that toggleFlag also wrote the
        // new value back through its argument.
        qint32 flag = before;
        QCOMPARE(toggleFlag(flag), after);
        QCOMPARE(flag, after);
    }
};

// The helpers need no application object, so the tests run without one.
QTEST_APPLESS_MAIN(TestConversions)
#include "tst_conversions.moc"
