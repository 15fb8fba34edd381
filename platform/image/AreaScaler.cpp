#include "platform/image/AreaScaler.h"

#include <algorithm>

namespace {

constexpr int kChannels = 4;
constexpr int kTapsPerGroup = 4;
constexpr int kMaxVerticalTaps = 64;

} // namespace

AreaScaler::AreaScaler(AreaScalerKernels kernels)
    : m_kernels(kernels)
{
}

AreaScaler::Axis AreaScaler::makeAxis(int sourceSize, int targetSize, int weightOne)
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
        const int first = int(begin / targetSize);
        const int last = int((end - 1) / targetSize);
        axis.first[i] = first;
        axis.offset[i] = int(axis.weights.size());
        // Each weight is the step of the rounded running coverage, so that the weights sum to
        // weightOne exactly and none goes negative, however many taps there are; rounding each
        // one alone could leave the sum many units off when a pixel covers dozens of sources.
        std::int64_t covered = 0;
        int previous = 0;
        for (int j = first; j <= last; ++j) {
            covered += std::min(end, std::int64_t(j + 1) * targetSize)
                - std::max(begin, std::int64_t(j) * targetSize);
            const int upTo = int((covered * weightOne + span / 2) / span);
            axis.weights.push_back(std::uint16_t(upTo - previous));
            previous = upTo;
        }
    }
    axis.offset[targetSize] = int(axis.weights.size());
    return axis;
}

void AreaScaler::prepareHorizontal(int sourceWidth, int targetWidth)
{
    const Axis axis = makeAxis(sourceWidth, targetWidth, kHorizontalOne);
    int mostTaps = 1;
    bool weight128 = false;
    for (int x = 0; x < targetWidth; ++x) {
        mostTaps = std::max(mostTaps, axis.offset[x + 1] - axis.offset[x]);
        for (int t = axis.offset[x]; t < axis.offset[x + 1]; ++t)
            weight128 = weight128 || axis.weights[t] == kHorizontalOne;
    }
    m_groups = (mostTaps + kTapsPerGroup - 1) / kTapsPerGroup;
    const int window = m_groups * kTapsPerGroup;
    m_horizontal = weight128 && !m_kernels.horizontal.takesWeight128
        ? portableAreaScalerKernels().horizontal
        : m_kernels.horizontal;
    // The taps of a group read whole: a row narrower than a group goes through a zero-padded copy.
    m_narrowRow.assign(sourceWidth < window ? std::size_t(window) * kChannels : 0, 0);
    m_first.resize(targetWidth);
    const std::size_t groupBytes = m_horizontal.groupBytes;
    m_horizontalWeights.assign(std::size_t(targetWidth) * m_groups * groupBytes, 0);
    for (int x = 0; x < targetWidth; ++x) {
        // The window of taps stays inside the row: near the right edge it starts earlier, with
        // zero weights for the pixels before the first real tap.
        const int first = std::max(0, std::min(axis.first[x], sourceWidth - window));
        m_first[x] = first;
        std::uint8_t* pixelWeights = &m_horizontalWeights[std::size_t(x) * m_groups * groupBytes];
        for (int t = 0; t < axis.offset[x + 1] - axis.offset[x]; ++t) {
            const int tap = axis.first[x] + t - first;
            m_horizontal.setWeight(pixelWeights + tap / kTapsPerGroup * groupBytes,
                tap % kTapsPerGroup, axis.weights[axis.offset[x] + t]);
        }
    }
}

const std::uint16_t* AreaScaler::rowAcross(
    const std::uint8_t* source, std::ptrdiff_t sourceStride, int y)
{
    const int slot = y % m_ringSize;
    std::uint16_t* row = m_ring.data() + std::size_t(slot) * m_targetWidth * kChannels;
    if (m_ringRow[slot] != y) {
        m_horizontal.scale(padded(source + y * sourceStride), m_first.data(),
            m_horizontalWeights.data(), m_groups, row, m_targetWidth);
        m_ringRow[slot] = y;
    }
    return row;
}

const std::uint8_t* AreaScaler::padded(const std::uint8_t* row)
{
    if (m_narrowRow.empty())
        return row;
    std::copy_n(row, std::size_t(m_sourceWidth) * kChannels, m_narrowRow.begin());
    return m_narrowRow.data();
}

bool AreaScaler::scale(const std::uint8_t* source, int sourceWidth, int sourceHeight,
    std::ptrdiff_t sourceStride, std::uint8_t* target, int targetWidth, int targetHeight,
    std::ptrdiff_t targetStride)
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return false;
    // Shrinking a side more than 63-fold is beyond what the passes hold.
    if (sourceHeight > std::int64_t(targetHeight) * (kMaxVerticalTaps - 1)
        || sourceWidth > std::int64_t(targetWidth) * (kMaxVerticalTaps - 1))
        return false;
    if (sourceWidth != m_sourceWidth || targetWidth != m_targetWidth)
        prepareHorizontal(sourceWidth, targetWidth);
    if (sourceHeight != m_sourceHeight || targetHeight != m_targetHeight) {
        m_vertical = makeAxis(sourceHeight, targetHeight, kVerticalOne);
        m_verticalWeights.assign(m_vertical.weights.begin(), m_vertical.weights.end());
        m_ringSize = 1;
        for (int y = 0; y < targetHeight; ++y)
            m_ringSize = std::max(m_ringSize, m_vertical.offset[y + 1] - m_vertical.offset[y]);
    }
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_targetWidth = targetWidth;
    m_targetHeight = targetHeight;
    m_ring.resize(std::size_t(m_ringSize) * targetWidth * kChannels);
    // A new source: nothing in the ring is valid.
    m_ringRow.assign(m_ringSize, -1);

    const std::uint16_t* rows[kMaxVerticalTaps];
    for (int y = 0; y < targetHeight; ++y) {
        const int taps = m_vertical.offset[y + 1] - m_vertical.offset[y];
        for (int t = 0; t < taps; ++t)
            rows[t] = rowAcross(source, sourceStride, m_vertical.first[y] + t);
        m_kernels.vertical(rows, m_verticalWeights.data() + m_vertical.offset[y], taps,
            target + y * targetStride, std::size_t(targetWidth) * kChannels);
    }
    return true;
}
