#pragma once

#include <cstddef>

// The inner loops of the reader's own network layers, each built twice on x86-64: for the
// baseline and for x86-64-v3 (AVX2, FMA), picked when the program loads by what the processor
// has, as OpenCV picks its own kernels. The baseline's 4-wide SSE made the 5 x 5 depthwise
// convolution 1.5 times and the HardSwish 2.5 times slower.

// row[i] += weight * source[i * step] for i in [0, count).
void addWeightedRow(float* row, const float* source, float weight, int count, int step);

// out[i] = scale / 6 * x * Clip(x + 3, 0, 6) + shift, x = in[i]; in and out may be the same.
void scaledHardSwish(const float* in, float* out, std::size_t count, float scale, float shift);
