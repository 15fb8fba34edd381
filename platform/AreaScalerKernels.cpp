#include "platform/AreaScalerKernels.h"

#include "platform/AreaScalerLoops.h"

AreaScalerKernels portableAreaScalerKernels()
{
    return { &AreaScalerLoops::horizontal, &AreaScalerLoops::vertical, true, "portable" };
}
