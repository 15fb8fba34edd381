/*
 * Pairs AreaScalerLoops' plain loops into the kernel set named "portable".
 */
#include "platform/AreaScalerKernels.h"

#include "platform/AreaScalerLoops.h"

AreaScalerKernels portableAreaScalerKernels()
{
    return { { &AreaScalerLoops::horizontal, AreaScalerLoops::kGroupBytes,
                 &AreaScalerLoops::setWeight, true },
        &AreaScalerLoops::vertical, "portable" };
}
