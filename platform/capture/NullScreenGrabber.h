#pragma once

#include "platform/capture/ScreenGrabber.h"

// For a display system the program cannot capture: every grab returns nothing.
class NullScreenGrabber : public ScreenGrabber {
public:
    ScreenCapture grabScreen(int width, int height) override;
};
