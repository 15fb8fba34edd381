#pragma once

#include "text/GreyPicture.h"

// Whether a grey picture may show text: whether it has enough sharp steps of brightness, as the
// strokes of even small, pale text make. A plain or smooth region (a background, a gradient, a
// blurred photo) has none, and is not worth the reader's time: it is read as holding no words.
namespace TextPresence {

// Brightness steps over two pixels that count as the edge of a stroke (antialiased text spreads
// an edge over two), and how many of them make a picture worth reading: a few characters' worth.
inline constexpr int kStepContrast = 40;
inline constexpr int kMinSteps = 12;

bool mayHoldText(const GreyPicture& picture);

}
