#pragma once

#include <QtGlobal>

// Truncation toward zero into 64 bits. NaN, the infinities and every value outside the 64-bit range
// give the 64-bit minimum, as the processor's own truncating conversion does.
qint64 toTruncatedInt(double value);

// The low 32 bits of a 64-bit value, for 32-bit destinations.
qint32 lowBits32(qint64 value);
