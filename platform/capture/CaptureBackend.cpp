#include "platform/capture/CaptureBackend.h"

CaptureBackend captureBackendFor(
    const QString& platformName, const QString& waylandDisplay, const QString& sessionType)
{
    if (platformName.startsWith(QLatin1String("wayland")))
        return CaptureBackend::Portal;
    if (platformName != QLatin1String("xcb"))
        return CaptureBackend::None;
    if (!waylandDisplay.isEmpty() || sessionType == QLatin1String("wayland"))
        return CaptureBackend::Portal;
    return CaptureBackend::X11;
}
