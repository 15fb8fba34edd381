#include "platform/capture/NullScreenGrabber.h"

#include "platform/PlatformLog.h"

ScreenCapture NullScreenGrabber::grabScreen(int width, int height)
{
    qCDebug(lcPlatform) << "no screen capture on this display system; no" << width << "x" << height
                        << "frame";
    return ScreenCapture::nothing(ScreenCapture::Problem::SourceGone);
}
