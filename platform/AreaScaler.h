#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Resizes 32-bit pixels (four 8-bit channels, averaged independently) by area averaging: every
// output pixel is the mean of the source area it covers, each source pixel weighted by the share
// of it that falls inside. No source pixel is skipped, so text stays legible when shrunk.
// Weights are fixed-point and cached for the last pair of sizes.
class AreaScaler {
public:
    // Strides are in bytes and may be negative (bottom-up rows).
    void scale(const std::uint8_t* source, int sourceWidth, int sourceHeight,
        std::ptrdiff_t sourceStride, std::uint8_t* target, int targetWidth, int targetHeight,
        std::ptrdiff_t targetStride);

    // One axis: for every target index, the first source index and its weights (summing to
    // kWeightOne). Public for tests.
    struct Axis {
        std::vector<int> first;
        std::vector<int> offset; // into weights, one more entry than first
        std::vector<std::uint16_t> weights;
    };
    static constexpr int kWeightBits = 14;
    static constexpr int kWeightOne = 1 << kWeightBits;
    static Axis makeAxis(int sourceSize, int targetSize);

private:
    void prepare(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    Axis m_horizontal;
    Axis m_vertical;
    std::vector<std::uint32_t> m_columnSums; // one source row's width of vertical sums
    std::vector<std::uint16_t> m_row; // the vertical sums with 8 fractional bits
};
