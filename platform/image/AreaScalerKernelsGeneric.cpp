#include "platform/image/AreaScalerKernels.h"

// Processors without a faster variant take the portable loops.
AreaScalerKernels fastestAreaScalerKernels() { return portableAreaScalerKernels(); }
