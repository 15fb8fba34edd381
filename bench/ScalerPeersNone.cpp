#include "ScalerPeers.h"

// Built without libswscale: Qt's smooth scaling is the only peer.
std::vector<ScalerPeer> scalerPeers() { return {}; }
