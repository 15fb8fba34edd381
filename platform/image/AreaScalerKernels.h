#pragma once

#include <cstddef>
#include <cstdint>

// The two inner loops of AreaScaler, in a portable form and, where the processor has it, an AVX2
// form chosen at run time. Both forms compute the same integers.
struct AreaScalerKernels {
    // One source row across: for each target pixel x and channel c,
    //   out[4x + c] = sum over t of weights(x, t) * row[4 (first[x] + t) + c],
    // exactly, where the weights of a pixel are 8-bit and sum to 128, so that every result fits
    // 15 bits. The taps come in groups of four, each group's weights in groupBytes bytes laid out
    // as the kernel reads them fastest (setWeight puts one there). Reads stay within the taps.
    struct Horizontal {
        void (*scale)(const std::uint8_t* row, const int* first, const std::uint8_t* weights,
            int groups, std::uint16_t* out, int width);
        int groupBytes;
        void (*setWeight)(std::uint8_t* group, int tap, int weight);
        // Whether scale takes weights of 128 (a target pixel inside one source pixel, as when
        // enlarging); the AVX2 form reads them as signed bytes and does not.
        bool takesWeight128;
    };
    Horizontal horizontal;
    // Across rows of horizontal results: for k < count,
    //   out[k] = min(255, (sum over t of round(rows[t][k] * weights[t] / 2^15) + 32) / 64),
    // where the weights sum to 2^14 and there are at most 64 taps.
    void (*vertical)(const std::uint16_t* const* rows, const std::int16_t* weights, int taps,
        std::uint8_t* out, std::size_t count);
    const char* name;
};

// Loops that any compiler and processor take, in 128-bit vectors where the processor has them.
AreaScalerKernels portableAreaScalerKernels();
// The fastest kernels this processor runs.
AreaScalerKernels fastestAreaScalerKernels();
