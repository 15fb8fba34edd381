#include "app/Conversions.h"

#include <cmath>
#include <limits>

qint64 toTruncatedInt(double value)
{
    // 2^63 is exact as a double; every double in [-2^63, 2^63) converts without overflow.
    constexpr double kTwoPow63 = 9223372036854775808.0;
    if (!(value >= -kTwoPow63 && value < kTwoPow63))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

qint32 lowBits32(qint64 value)
{
    // Conversion to an unsigned type is modular, and from C++20 so is the one back to signed.
    return static_cast<qint32>(static_cast<quint32>(value));
}
