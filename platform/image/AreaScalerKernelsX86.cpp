#include "platform/image/AreaScalerKernels.h"

#include <immintrin.h>

// AVX2 forms of the kernels, chosen at run time where the processor has AVX2. Only the functions
// marked with the target attribute use it, so the rest of the program runs on any x86-64.

namespace {

// A group's weights: its four weights four times over (w0 w1 w2 w3 w0 w1 w2 w3 ...), to multiply
// the group's pixels once a shuffle has put them in order of channel.
constexpr int kGroupBytes = 16;

void setWeightAvx2(std::uint8_t* group, int tap, int weight)
{
    for (int copy = 0; copy < 4; ++copy)
        group[copy * 4 + tap] = std::uint8_t(weight);
}

// The weighted sums of pixel a in the low lane and of pixel b in the high one, per channel split
// into taps 0+1 and 2+3. Per pixel, 16 bytes from its first tap on hold four source pixels; the
// byte shuffle groups them by channel (B0 B1 B2 B3 G0 ...), and one multiply-add of unsigned by
// signed bytes sums the pairs.
template <int Groups>
[[gnu::target("avx2")]] inline __m256i pairSums(const std::uint8_t* row, const int* first,
    const std::uint8_t* weights, int groups, int a, int b)
{
    if constexpr (Groups > 0)
        groups = Groups;
    const __m256i byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
        0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const std::size_t pixelWeights = std::size_t(groups) * kGroupBytes;
    __m256i sum = _mm256_setzero_si256();
    for (int g = 0; g < groups; ++g) {
        const __m256i pixels = _mm256_loadu2_m128i(
            reinterpret_cast<const __m128i*>(row + std::size_t(first[b] + 4 * g) * 4),
            reinterpret_cast<const __m128i*>(row + std::size_t(first[a] + 4 * g) * 4));
        // With one group, the weights of pixels a and a + 1 lie side by side.
        const __m256i w = Groups == 1
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + a * pixelWeights))
            : _mm256_loadu2_m128i(
                reinterpret_cast<const __m128i*>(weights + b * pixelWeights + g * kGroupBytes),
                reinterpret_cast<const __m128i*>(weights + a * pixelWeights + g * kGroupBytes));
        sum = _mm256_add_epi16(
            sum, _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, byChannel), w));
    }
    return sum;
}

// Four target pixels a step: one horizontal add finishes the sums of two pixels a lane; the last
// few one by one. Groups is the number of four-tap groups when known at compile time (one, up to
// a shrink by three), else 0.
template <int Groups>
[[gnu::target("avx2")]] void horizontalAvx2(const std::uint8_t* row, const int* first,
    const std::uint8_t* weights, int groups, std::uint16_t* out, int width)
{
    if constexpr (Groups > 0)
        groups = Groups;
    int x = 0;
    for (; x + 3 < width; x += 4) {
        // Lanes (x, x+1) and (x+2, x+3); after the add, x and x+2 | x+1 and x+3.
        const __m256i sums
            = _mm256_hadd_epi16(pairSums<Groups>(row, first, weights, groups, x, x + 1),
                pairSums<Groups>(row, first, weights, groups, x + 2, x + 3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t(x) * 4),
            _mm256_permute4x64_epi64(sums, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    for (; x < width; ++x) {
        unsigned sum[4] = { 0, 0, 0, 0 };
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t* pixels = row + std::size_t(first[x] + 4 * g) * 4;
            const std::uint8_t* w = weights + (std::size_t(x) * groups + g) * kGroupBytes;
            for (int t = 0; t < 4; ++t)
                for (int c = 0; c < 4; ++c)
                    sum[c] += unsigned(w[t]) * pixels[t * 4 + c];
        }
        for (int c = 0; c < 4; ++c)
            out[x * 4 + c] = std::uint16_t(sum[c]);
    }
}

[[gnu::target("avx2")]] void horizontalAvx2Any(const std::uint8_t* row, const int* first,
    const std::uint8_t* weights, int groups, std::uint16_t* out, int width)
{
    if (groups == 1)
        horizontalAvx2<1>(row, first, weights, groups, out, width);
    else
        horizontalAvx2<0>(row, first, weights, groups, out, width);
}

// Sixteen values of the target row: each tap's 16-bit values times its weight with rounding
// (mulhrs), summed, then divided by 64 with rounding.
[[gnu::target("avx2")]] inline __m256i verticalSixteen(
    const std::uint16_t* const* rows, const std::int16_t* weights, int taps, std::size_t k)
{
    __m256i sum = _mm256_set1_epi16(32);
    // Counting down, which leaves the sum as it is and GCC's loop one register move shorter.
    for (int t = taps - 1; t >= 0; --t)
        sum = _mm256_add_epi16(sum,
            _mm256_mulhrs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + k)),
                _mm256_set1_epi16(weights[t])));
    return _mm256_srli_epi16(sum, 6);
}

// The values from k on, fewer than a step, by the portable loops. Apart from the loop of steps,
// whose registers it would otherwise crowd.
[[gnu::noinline]] void verticalRest(const std::uint16_t* const* rows, const std::int16_t* weights,
    int taps, std::uint8_t* out, std::size_t k, std::size_t count)
{
    const std::uint16_t* rest[64];
    for (int t = 0; t < taps; ++t)
        rest[t] = rows[t] + k;
    portableAreaScalerKernels().vertical(rest, weights, taps, out + k, count - k);
}

// 32 values a step, packed to bytes with saturation.
[[gnu::target("avx2")]] void verticalAvx2(const std::uint16_t* const* rows,
    const std::int16_t* weights, int taps, std::uint8_t* out, std::size_t count)
{
    std::size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m256i bytes = _mm256_packus_epi16(
            verticalSixteen(rows, weights, taps, k), verticalSixteen(rows, weights, taps, k + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
            _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    if (k < count)
        verticalRest(rows, weights, taps, out, k, count);
}

} // namespace

AreaScalerKernels fastestAreaScalerKernels()
{
    if (__builtin_cpu_supports("avx2"))
        return { { &horizontalAvx2Any, kGroupBytes, &setWeightAvx2, false }, &verticalAvx2,
            "avx2" };
    return portableAreaScalerKernels();
}
