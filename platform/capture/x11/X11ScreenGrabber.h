#pragma once

#include "platform/capture/ScreenGrabber.h"
#include "platform/image/AreaScaler.h"
#include "platform/image/ScaledBitmap.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

struct xcb_connection_t;

// Captures the primary monitor of an X server through its own XCB connection: MIT-SHM where the
// server grants it, a plain GetImage where it does not. The monitor's geometry is read again
// whenever the server tells of a change of the screen's size, modes, outputs or monitors, so a
// change of resolution or of the primary monitor is followed without a round trip at every grab.
//
// Where the server has the DAMAGE extension, a grab knows whether anything was drawn on the
// monitor since the last capture: when nothing was (and the monitor and the size asked for are
// the same), it captures, scales and copies nothing and hands out the last capture's bytes again.
class X11ScreenGrabber : public ScreenGrabber {
public:
    // displayName as in DISPLAY; null for DISPLAY itself.
    explicit X11ScreenGrabber(const char* displayName = nullptr);
    ~X11ScreenGrabber() override;
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    QByteArray grabScreen(int width, int height) override;

    bool connected() const;
    bool usesSharedMemory() const { return m_shmUsable; }
    bool tracksDamage() const { return m_damage != 0; }

    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Rect&) const = default;
    };
    // The primary monitor, else the first one, else the whole root window.
    Rect screenRect();

private:
    bool checkPixelFormat();
    void startLayoutTracking();
    void startDamageTracking();
    // Reads the events that came in: damage reports that touched the monitor since the last
    // capture, and news of a changed screen layout.
    void readEvents();
    Rect queryScreenRect();
    const std::uint8_t* grabPixels(const Rect& rect);
    const std::uint8_t* grabWithSharedMemory(const Rect& rect);
    const std::uint8_t* grabWithGetImage(const Rect& rect);
    bool ensureSegment(std::size_t bytes);
    void releaseSegment();
    void releaseImageReply();

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    bool m_pixelFormatOk = false;
    bool m_monitors = false; // RandR 1.5
    bool m_layoutTracked = false; // the server tells this connection of layout changes
    std::uint8_t m_randrFirstEvent = 0; // 0 where RandR's events are not selected
    bool m_rectKnown = false;
    Rect m_rect;
    bool m_shmUsable = false;
    std::uint32_t m_segment = 0;
    int m_segmentId = -1;
    std::uint8_t* m_segmentAddress = nullptr;
    std::size_t m_segmentSize = 0;
    void* m_imageReply = nullptr; // a plain GetImage reply, held while a grab scales it
    AreaScaler m_scaler;
    CaptureBuffers m_bitmaps;
    std::uint32_t m_damage = 0; // 0 without the DAMAGE extension
    std::uint8_t m_damageNotify = 0; // the event's response type
    bool m_drawn = true;
    Rect m_capturedRect;
    int m_capturedWidth = 0;
    int m_capturedHeight = 0;
};
