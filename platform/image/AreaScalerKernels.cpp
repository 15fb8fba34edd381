#include "platform/image/AreaScalerKernels.h"

#include "platform/image/AreaScalerLoops.h"

AreaScalerKernels portableAreaScalerKernels()
{
    return { { &AreaScalerLoops::horizontal, AreaScalerLoops::kGroupBytes,
                 &AreaScalerLoops::setWeight, true },
        &AreaScalerLoops::vertical, "portable" };
}
