/*
 * Two float loops for the network's own layers; on GCC for x86-64 each is compiled twice, for
 * x86-64-v3 and the baseline, and one copy is chosen by the processor when the program loads.
 * Elsewhere the macro is empty.
 */
#include "text/LayerKernels.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMETRA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define LUMETRA_VECTOR_CLONES
#endif

LUMETRA_VECTOR_CLONES
void addWeightedRow(float* row, const float* source, float weight, int count, int step)
{
    // Apart, the common step of 1 is a loop the compiler vectorises.
    if (step == 1) {
        for (int i = 0; i < count; ++i)
            row[i] += weight * source[i];
    } else {
        for (int i = 0; i < count; ++i)
            row[i] += weight * source[i * step];
    }
}

LUMETRA_VECTOR_CLONES
void scaledHardSwish(const float* in, float* out, std::size_t count, float scale, float shift)
{
    const float factor = scale / 6.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = in[i];
        // Clip(x + 3, 0, 6) times x, scaled; for x = -1 that gives -1 * 2 * scale / 6 + shift,
        // i.e. shift - scale / 3.
        out[i] = x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) * factor + shift;
    }
}
