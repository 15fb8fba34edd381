#include "platform/image/AreaScalerKernels.h"

#include "platform/image/AreaScalerLoops.h"

AreaScalerKernels portableAreaScalerKernels()
{
    return { &AreaScalerLoops::horizontal, &AreaScalerLoops::vertical, true, "portable" };
}
