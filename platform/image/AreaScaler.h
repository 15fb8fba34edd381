#pragma once

#include "platform/image/AreaScalerKernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Resizes 32-bit pixels (four 8-bit channels, averaged independently) by area averaging: every
// output pixel is the mean of the source area it covers, each source pixel weighted by the share
// of it that falls inside. No source pixel is skipped, so text stays legible when shrunk.
// Two separable fixed-point passes: each source row across (weights in 1/128, exact 15-bit sums),
// then those rows down (weights in 1/16384). Weights are cached for the last pair of sizes, the
// rows across in a ring, and every buffer is kept between calls.
class AreaScaler {
public:
    explicit AreaScaler(AreaScalerKernels kernels = fastestAreaScalerKernels());

    // Strides are in bytes and may be negative (bottom-up rows). False, with the target left
    // untouched, for an empty size or a side shrunk more than 63-fold.
    bool scale(const std::uint8_t* source, int sourceWidth, int sourceHeight,
        std::ptrdiff_t sourceStride, std::uint8_t* target, int targetWidth, int targetHeight,
        std::ptrdiff_t targetStride);

    const char* kernelName() const { return m_kernels.name; }

    // One axis: for every target index, the first source index and its weights (summing to
    // weightOne). Public for tests.
    struct Axis {
        std::vector<int> first;
        std::vector<int> offset; // into weights, one more entry than first
        std::vector<std::uint16_t> weights;
    };
    static Axis makeAxis(int sourceSize, int targetSize, int weightOne);
    static constexpr int kHorizontalOne = 128;
    static constexpr int kVerticalOne = 1 << 14;

private:
    void prepareHorizontal(int sourceWidth, int targetWidth);
    const std::uint16_t* rowAcross(const std::uint8_t* source, std::ptrdiff_t sourceStride, int y);
    // A source row narrower than a group of taps, copied where the taps may read past its end.
    const std::uint8_t* padded(const std::uint8_t* row);

    AreaScalerKernels m_kernels;
    AreaScalerKernels::Horizontal m_horizontal {};
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    Axis m_vertical;
    std::vector<std::int16_t> m_verticalWeights;
    // The horizontal weights in m_horizontal's layout: per target pixel, groups of four taps.
    std::vector<int> m_first;
    std::vector<std::uint8_t> m_horizontalWeights;
    int m_groups = 0;
    std::vector<std::uint8_t> m_narrowRow; // empty unless the source is narrower than the taps
    // Source rows scaled across, in a ring of as many rows as one target row needs.
    std::vector<std::uint16_t> m_ring;
    std::vector<int> m_ringRow; // which source row each slot holds, -1 for none
    int m_ringSize = 0;
};
