#pragma once

// The portable loops of AreaScalerKernels, in the vector extensions of GCC and Clang: each 128-bit
// vector below becomes one register where the processor has them (SSE2 on every x86-64, NEON on
// ARM) and plain words elsewhere, at -O2 as at -O3, from this one source. Every lane operation
// is exact 16-bit arithmetic, so the results are the AVX2 kernels' integers on any processor.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace AreaScalerLoops {

using U8x16 [[gnu::vector_size(16)]] = std::uint8_t;
using U16x4 [[gnu::vector_size(8)]] = std::uint16_t;
using U16x8 [[gnu::vector_size(16)]] = std::uint16_t;
using U16x16 [[gnu::vector_size(32)]] = std::uint16_t;

template <typename Vector> Vector load(const void* from)
{
    Vector vector;
    std::memcpy(&vector, from, sizeof vector);
    return vector;
}

template <typename Vector> void store(void* to, Vector vector)
{
    std::memcpy(to, &vector, sizeof vector);
}

// --- across -------------------------------------------------------------------------------

// A group's weights: tap t's weight in 16 bits in lanes 4t to 4t + 3, once per channel, so that
// they multiply the group's four pixels widened to 16 bits lane by lane.
constexpr int kGroupBytes = 32;

inline void setWeight(std::uint8_t* group, int tap, int weight)
{
    const auto word = std::uint16_t(weight);
    for (int channel = 0; channel < 4; ++channel)
        std::memcpy(group + (tap * 4 + channel) * sizeof word, &word, sizeof word);
}

// One target pixel's weighted sums: taps 0 and 2 of each channel in lanes 0 to 3, taps 1 and 3
// in lanes 4 to 7. Groups is the number of groups when known at compile time, else 0.
template <int Groups>
inline U16x8 pixelSums(const std::uint8_t* row, int first, const std::uint8_t* weights, int groups)
{
    if constexpr (Groups > 0)
        groups = Groups;
    U16x8 sum {};
    for (int g = 0; g < groups; ++g) {
        // Widened whole, then halved: both compilers make two unpacks of that.
        const U16x16 pixels
            = __builtin_convertvector(load<U8x16>(row + std::size_t(first + 4 * g) * 4), U16x16);
        const std::uint8_t* w = weights + std::size_t(g) * kGroupBytes;
        sum += __builtin_shufflevector(pixels, pixels, 0, 1, 2, 3, 4, 5, 6, 7) * load<U16x8>(w)
            + __builtin_shufflevector(pixels, pixels, 8, 9, 10, 11, 12, 13, 14, 15)
                * load<U16x8>(w + 16);
    }
    return sum;
}

template <int Groups>
void horizontalGroups(const std::uint8_t* row, const int* first, const std::uint8_t* weights,
    int groups, std::uint16_t* out, int width)
{
    if constexpr (Groups > 0)
        groups = Groups;
    const std::size_t pixelBytes = std::size_t(groups) * kGroupBytes;
    int x = 0;
    // Two target pixels a step: the lower halves of both side by side, plus the upper halves,
    // are both pixels' sums.
    for (; x + 1 < width; x += 2) {
        const U16x8 a = pixelSums<Groups>(row, first[x], weights + x * pixelBytes, groups);
        const U16x8 b
            = pixelSums<Groups>(row, first[x + 1], weights + (x + 1) * pixelBytes, groups);
        store(out + std::size_t(x) * 4,
            __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11)
                + __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15));
    }
    if (x < width) {
        const U16x8 a = pixelSums<Groups>(row, first[x], weights + x * pixelBytes, groups);
        store(out + std::size_t(x) * 4,
            U16x4(__builtin_shufflevector(a, a, 0, 1, 2, 3)
                + __builtin_shufflevector(a, a, 4, 5, 6, 7)));
    }
}

inline void horizontal(const std::uint8_t* row, const int* first, const std::uint8_t* weights,
    int groups, std::uint16_t* out, int width)
{
    // One group takes a shrink by up to three, the common case.
    if (groups == 1)
        horizontalGroups<1>(row, first, weights, groups, out, width);
    else
        horizontalGroups<0>(row, first, weights, groups, out, width);
}

// --- down ---------------------------------------------------------------------------------

// The high halves of the 32-bit products, which the vector extensions have no operator for: a
// loop that the compilers make pmulhuw of on x86, umull, umull2 and uzp2 on ARM. Over arrays
// rather than the vectors' lanes, which GCC at -O3 would widen and narrow again around them.
inline U16x8 multiplyHigh(U16x8 a, U16x8 b)
{
    std::uint16_t x[8];
    std::uint16_t y[8];
    std::uint16_t high[8];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    for (int i = 0; i < 8; ++i)
        high[i] = std::uint16_t((std::uint32_t(x[i]) * y[i]) >> 16);
    return load<U16x8>(high);
}

// round(value * weight / 2^15), as the AVX2 mulhrs instruction computes it, from the product of
// value and twice the weight (weights are at most 2^14, so twice one fits 16 bits): the product's
// high half is the quotient by 2^15, and the top bit of its low half the bit that rounds it.
inline U16x8 weighted(U16x8 value, U16x8 twiceWeight)
{
    return multiplyHigh(value, twiceWeight) + ((value * twiceWeight) >> 15);
}

inline int weighted(int value, int weight) { return (value * weight + (1 << 14)) >> 15; }

// Taps is the number of taps when known at compile time, else 0.
template <int Taps>
void verticalTaps(const std::uint16_t* const* rows, const std::int16_t* weights, int taps,
    std::uint8_t* out, std::size_t count)
{
    if constexpr (Taps > 0)
        taps = Taps;
    U16x8 twiceWeights[Taps > 0 ? Taps : 64];
    for (int t = 0; t < taps; ++t)
        twiceWeights[t] = U16x8 {} + std::uint16_t(2 * weights[t]);
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16) {
        U16x8 low = U16x8 {} + 32;
        U16x8 high = low;
        // Unrolled, so that at -O2 too the two and three taps of most rows keep their weights in
        // registers.
#pragma GCC unroll 4
        for (int t = 0; t < taps; ++t) {
            low += weighted(load<U16x8>(rows[t] + k), twiceWeights[t]);
            high += weighted(load<U16x8>(rows[t] + k + 8), twiceWeights[t]);
        }
        low >>= 6;
        high >>= 6;
        // Values are at most 255 * 128 and the weights sum to 2^14, so the exact terms sum to at
        // most 255 * 64; each of at most 64 rounded ones adds at most 1/2 to that, which leaves
        // at most 256 here. This takes 256 to 255, as the clamp of the scalar form does.
        low -= low >> 8;
        high -= high >> 8;
        const U16x16 both = __builtin_shufflevector(
            low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        store(out + k, __builtin_convertvector(both, U8x16));
    }
    for (; k < count; ++k) {
        int sum = 32;
        for (int t = 0; t < taps; ++t)
            sum += weighted(rows[t][k], weights[t]);
        out[k] = std::uint8_t(std::min(sum >> 6, 255));
    }
}

inline void vertical(const std::uint16_t* const* rows, const std::int16_t* weights, int taps,
    std::uint8_t* out, std::size_t count)
{
    // One tap at the same size or enlarged, two or three when shrunk by up to two.
    switch (taps) {
    case 1:
        return verticalTaps<1>(rows, weights, taps, out, count);
    case 2:
        return verticalTaps<2>(rows, weights, taps, out, count);
    case 3:
        return verticalTaps<3>(rows, weights, taps, out, count);
    default:
        return verticalTaps<0>(rows, weights, taps, out, count);
    }
}

} // namespace AreaScalerLoops
