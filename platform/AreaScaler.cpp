/*
 * Shrinks or grows 4-channel pixels in two passes for each target row. First, the covered source
 * rows are summed with their weights into 32-bit sums, which are cut to 16-bit values with 8
 * fractional bits. Then that row is weighted across into output pixels. makeAxis derives the
 * weights in exact integer units. prepare rebuilds an axis and its buffers only when that axis's
 * sizes change, so frames of the same size reuse them; scale calls it before reading any axis.
 */
#include "platform/AreaScaler.h"

#include <algorithm>

namespace {

constexpr int kChannels = 4;
// The vertical pass keeps 8 fractional bits so that the horizontal pass rounds only once.
constexpr int kIntermediateBits = 8;

} // namespace

AreaScaler::Axis AreaScaler::makeAxis(int sourceSize, int targetSize)
{
    Axis axis;
    axis.first.resize(targetSize);
    axis.offset.resize(targetSize + 1);
    // Exact arithmetic in units of 1 / targetSize of a source pixel: target pixel i covers
    // [i * sourceSize, (i + 1) * sourceSize) in those units.
    const std::int64_t span = sourceSize;
    for (int i = 0; i < targetSize; ++i) {
        const std::int64_t begin = std::int64_t(i) * sourceSize;
        const std::int64_t end = begin + span;
        // Example: source 5, target 2, i 0 covers [0, 5); source pixels 0 to 2 overlap by 2, 2 and
        // 1 units, giving weights 6554, 6554 and 3277, which sum to 16385.
        const int first = int(begin / targetSize);
        const int last = int((end - 1) / targetSize);
        axis.first[i] = first;
        // offset[i] is where target i's weights begin, so the number of taps is offset[i + 1] -
        // offset[i].
        axis.offset[i] = int(axis.weights.size());
        int total = 0;
        std::size_t largest = axis.weights.size();
        for (int j = first; j <= last; ++j) {
            const std::int64_t overlap = std::min(end, std::int64_t(j + 1) * targetSize)
                - std::max(begin, std::int64_t(j) * targetSize);
            // Rounded to nearest: (2 * 16384 + 2) / 5 gives 6554.
            const int weight = int((overlap * kWeightOne + span / 2) / span);
            axis.weights.push_back(std::uint16_t(weight));
            total += weight;
            if (weight > axis.weights[largest])
                largest = axis.weights.size() - 1;
        }
        // Rounding may leave the sum a unit off; the largest weight absorbs it.
        axis.weights[largest] = std::uint16_t(axis.weights[largest] + kWeightOne - total);
    }
    // The closing entry lets the last target index find its tap count like the others.
    axis.offset[targetSize] = int(axis.weights.size());
    return axis;
}

void AreaScaler::prepare(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
{
    // The horizontal axis and row buffers depend only on widths, the vertical axis only on
    // heights.
    if (sourceWidth != m_sourceWidth || targetWidth != m_targetWidth) {
        m_horizontal = makeAxis(sourceWidth, targetWidth);
        m_columnSums.resize(std::size_t(sourceWidth) * kChannels);
        m_row.resize(std::size_t(sourceWidth) * kChannels);
    }
    if (sourceHeight != m_sourceHeight || targetHeight != m_targetHeight)
        m_vertical = makeAxis(sourceHeight, targetHeight);
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_targetWidth = targetWidth;
    m_targetHeight = targetHeight;
}

void AreaScaler::scale(const std::uint8_t* source, int sourceWidth, int sourceHeight,
    std::ptrdiff_t sourceStride, std::uint8_t* target, int targetWidth, int targetHeight,
    std::ptrdiff_t targetStride)
{
    // Any empty or negative size returns with target untouched.
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return;
    prepare(sourceWidth, sourceHeight, targetWidth, targetHeight);

    const std::size_t rowValues = std::size_t(sourceWidth) * kChannels;
    std::uint32_t* sums = m_columnSums.data();
    std::uint16_t* row = m_row.data();
    // The 14-bit weights times 8-bit values are shifted down by 6, keeping 8 fractional bits: at
    // most 255 * 16384, which becomes 65280 after the shift and fits 16 bits.
    constexpr int kVerticalShift = kWeightBits - kIntermediateBits;
    constexpr std::uint32_t kVerticalRound = 1u << (kVerticalShift - 1);
    // The shift of 22 removes the 14 weight bits and the 8 fractional bits; at most 65280 * 16384,
    // which fits 32 bits.
    constexpr int kHorizontalShift = kWeightBits + kIntermediateBits;
    constexpr std::uint32_t kHorizontalRound = 1u << (kHorizontalShift - 1);

    for (int y = 0; y < targetHeight; ++y) {
        // Vertical pass: weighted sum of the source rows this target row covers.
        const int firstRow = m_vertical.first[y];
        const int taps = m_vertical.offset[y + 1] - m_vertical.offset[y];
        const std::uint16_t* rowWeights = m_vertical.weights.data() + m_vertical.offset[y];
        // Starting each sum at half a unit makes the later shift round to nearest.
        std::fill(sums, sums + rowValues, kVerticalRound);
        for (int t = 0; t < taps; ++t) {
            // The stride may be negative, which walks bottom-up rows.
            const std::uint8_t* in = source + (firstRow + t) * sourceStride;
            const std::uint32_t weight = rowWeights[t];
            for (std::size_t k = 0; k < rowValues; ++k)
                sums[k] += weight * in[k];
        }
        for (std::size_t k = 0; k < rowValues; ++k)
            row[k] = std::uint16_t(sums[k] >> kVerticalShift);

        // Horizontal pass over that row.
        std::uint8_t* out = target + y * targetStride;
        for (int x = 0; x < targetWidth; ++x) {
            // Channels are interleaved, so column j starts at j * 4.
            const std::uint16_t* in = row + std::size_t(m_horizontal.first[x]) * kChannels;
            const int begin = m_horizontal.offset[x];
            const int count = m_horizontal.offset[x + 1] - begin;
            const std::uint16_t* weights = m_horizontal.weights.data() + begin;
            std::uint32_t channel[kChannels]
                = { kHorizontalRound, kHorizontalRound, kHorizontalRound, kHorizontalRound };
            for (int t = 0; t < count; ++t)
                for (int c = 0; c < kChannels; ++c)
                    channel[c] += std::uint32_t(weights[t]) * in[t * kChannels + c];
            for (int c = 0; c < kChannels; ++c)
                out[x * kChannels + c] = std::uint8_t(channel[c] >> kHorizontalShift);
        }
    }
}
