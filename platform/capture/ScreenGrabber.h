#pragma once

#include <QByteArray>

// Captures the whole screen. One implementation per display system, chosen at start.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The bytes of a complete BMP file holding the screen scaled to width x height pixels, or an
    // empty array when nothing could be captured.
    virtual QByteArray grabScreen(int width, int height) = 0;

    // Whether recording runs, so that a back-end that keeps a live stream can pause it while the
    // recorder is idle.
    virtual void setRecording(bool /*recording*/) { }
};
