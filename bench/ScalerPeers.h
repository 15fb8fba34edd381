#pragma once

#include <QImage>

#include <vector>

// Other scalers to measure ours against, where the machine has them.
struct ScalerPeer {
    const char* name;
    void (*scale)(const QImage& source, QImage& target);
};

std::vector<ScalerPeer> scalerPeers();
