#pragma once

// The portable loops of AreaScalerKernels.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace AreaScalerLoops {

inline void horizontal(const std::uint8_t* row, const int* first, const std::uint8_t* weights,
    int groups, std::uint16_t* out, int width)
{
    for (int x = 0; x < width; ++x) {
        unsigned sum[4] = { 0, 0, 0, 0 };
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t* pixels = row + std::size_t(first[x] + 4 * g) * 4;
            const std::uint8_t* w = weights + (std::size_t(x) * groups + g) * 16;
            for (int t = 0; t < 4; ++t)
                for (int c = 0; c < 4; ++c)
                    sum[c] += unsigned(w[t]) * pixels[t * 4 + c];
        }
        for (int c = 0; c < 4; ++c)
            out[x * 4 + c] = std::uint16_t(sum[c]);
    }
}

// round(value * weight / 2^15), as the AVX2 mulhrs instruction computes it.
inline int weighted(int value, int weight) { return (value * weight + (1 << 14)) >> 15; }

inline void vertical(const std::uint16_t* const* rows, const std::int16_t* weights, int taps,
    std::uint8_t* out, std::size_t count)
{
    // The two and three taps of most rows, unrolled so that the compiler vectorises them.
    if (taps == 2) {
        const std::uint16_t* a = rows[0];
        const std::uint16_t* b = rows[1];
        for (std::size_t k = 0; k < count; ++k)
            out[k] = std::uint8_t(
                std::min((32 + weighted(a[k], weights[0]) + weighted(b[k], weights[1])) >> 6, 255));
        return;
    }
    if (taps == 3) {
        const std::uint16_t* a = rows[0];
        const std::uint16_t* b = rows[1];
        const std::uint16_t* c = rows[2];
        for (std::size_t k = 0; k < count; ++k)
            out[k] = std::uint8_t(
                std::min((32 + weighted(a[k], weights[0]) + weighted(b[k], weights[1])
                             + weighted(c[k], weights[2]))
                        >> 6,
                    255));
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        int sum = 32;
        for (int t = 0; t < taps; ++t)
            sum += weighted(rows[t][k], weights[t]);
        out[k] = std::uint8_t(std::min(sum >> 6, 255));
    }
}

} // namespace AreaScalerLoops
