#pragma once

#include <cstddef>
#include <cstdint>

// The two inner loops of AreaScaler, in a portable form and, where the processor has it, an AVX2
// form chosen at run time. Both forms compute the same integers.
struct AreaScalerKernels {
    // One source row across: for each target pixel x and channel c,
    //   out[4x + c] = sum over t of weights(x, t) * row[4 (first[x] + t) + c],
    // exactly, where the weights of a pixel are 8-bit and sum to 128, so that every result fits
    // 15 bits. The taps come in groups of four: per pixel and group, 16 bytes hold the group's
    // four weights four times over (w0 w1 w2 w3 w0 w1 w2 w3 ...). Reads stay within the taps.
    void (*horizontal)(const std::uint8_t* row, const int* first, const std::uint8_t* weights,
        int groups, std::uint16_t* out, int width);
    // Across rows of horizontal results: for k < count,
    //   out[k] = min(255, (sum over t of round(rows[t][k] * weights[t] / 2^15) + 32) / 64),
    // where the weights sum to 2^14.
    void (*vertical)(const std::uint16_t* const* rows, const std::int16_t* weights, int taps,
        std::uint8_t* out, std::size_t count);
    // Whether horizontal takes weights of 128 (a target pixel inside one source pixel, as when
    // enlarging); the AVX2 form reads them as signed bytes and does not.
    bool horizontalTakesWeight128;
    const char* name;
};

// Plain loops that any compiler and processor take.
AreaScalerKernels portableAreaScalerKernels();
// The fastest kernels this processor runs.
AreaScalerKernels fastestAreaScalerKernels();
