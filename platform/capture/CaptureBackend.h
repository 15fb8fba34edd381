#pragma once

#include <QString>

enum class CaptureBackend { X11, Portal, None };

// Which capture serves a session: the portal on Wayland (where an X server, if any, is XWayland
// and sees no native window, so also when the program runs as an X11 client there), X11 on an X11
// session, nothing on the platforms without a screen (offscreen, minimal).
CaptureBackend captureBackendFor(
    const QString& platformName, const QString& waylandDisplay, const QString& sessionType);
