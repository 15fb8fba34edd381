#include "text/TextPresence.h"

#include <cstdint>
#include <cstdlib>

namespace TextPresence {

bool mayHoldText(const GreyPicture& picture)
{
    int steps = 0;
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(picture.pixels.constData());
    // Every second row: the smallest text is some 8 rows high, and a stroke crosses several.
    for (int y = 0; y < picture.height; y += 2) {
        const std::uint8_t* row = pixels + qsizetype(y) * picture.width;
        for (int x = 0; x + 2 < picture.width; ++x)
            steps += std::abs(int(row[x + 2]) - int(row[x])) >= kStepContrast ? 1 : 0;
        if (steps >= kMinSteps)
            return true;
    }
    return false;
}

}
