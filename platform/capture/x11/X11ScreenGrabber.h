#pragma once

#include "platform/capture/ExcludedWindows.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/image/AreaScaler.h"
#include "platform/image/MemoryWarmUp.h"
#include "platform/image/ScaledBitmap.h"

#include <QByteArray>
#include <QRect>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;
class X11ActiveWindow;
class X11ExcludedWindows;

// Captures the primary monitor of an X server through its own XCB connection: MIT-SHM where the
// server grants it, a plain GetImage where it does not. The monitor's geometry is read again
// whenever the server tells of a change of the screen's size, modes, outputs or monitors, so a
// change of resolution or of the primary monitor is followed without a round trip at every grab.
//
// Where the server has the DAMAGE extension, a grab knows whether anything was drawn on the
// monitor since the last capture: when the server has reported nothing drawn (and the monitor and
// the size asked for are the same), it captures, scales and copies nothing and says the picture is
// the same. Reading the reports reads the end of a connection whose server has gone: then never
// "the same".
//
// Drawing can bypass the damage reports (some full-screen GL or page-flipped windows, some drivers
// and compositors): at least every verifyEvery, a grab on a still screen checks one band of the
// monitor's rows, a kCheckBands-th of its height, read through the same shared memory into a part
// of the segment of its own and compared byte for byte with the same rows of the last capture,
// which the segment (or, without MIT-SHM, the last GetImage reply) still holds. A band that
// differs makes the grab capture the whole monitor, and a picture that differs is a new one.
//
// Why a band at a time is safe: what bypasses the reports stays on the screen until it is drawn
// over (what is gone again was never to be recorded), the bands go round so that every row is
// compared within kCheckBands times verifyEvery, and in an order that crosses the screen's height
// at every turn, so that the usual bypassing drawing, a large window redrawn, shows in the next
// check or two. Any reported drawing anywhere meanwhile captures the whole monitor, and with it
// what was missed. The X server copies a kCheckBands-th of the screen at a check, not all of it.
// A new picture comes with the monitor's pixels as captured (ScreenPixels), valid until the next
// grab, and the box of what was drawn since the last picture.
//
// The windows excluded from recording are painted over in every picture before it is scaled or
// handed on (X11ExcludedWindows follows where they are); where one moved, both its old and its new
// place count as drawn. A new picture comes with the window that had the keyboard
// (X11ActiveWindow).
class X11ScreenGrabber : public ScreenGrabber {
public:
    static constexpr std::chrono::milliseconds kVerifyEvery { 2500 };
    static constexpr int kCheckBands = 8;

    // displayName as in DISPLAY; null for DISPLAY itself.
    // The colour that stands for an excluded window, as the screen's pixels hold it.
    static constexpr std::uint32_t kPaintedOver = 0x303030;

    explicit X11ScreenGrabber(const char* displayName = nullptr,
        std::chrono::milliseconds verifyEvery = kVerifyEvery, ExcludedWindows excluded = {});
    ~X11ScreenGrabber() override;
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    ScreenCapture grabScreen(int width, int height) override;
    void prepare(int width, int height) override;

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
    void noteDrawn(const Rect& area);
    // A round trip: true when the server answered, and then every report it sent before is in.
    bool serverAnswers();
    Rect queryScreenRect();
    // The monitor's pixels, into the segment's first part where it can, else into a GetImage
    // reply held until the next capture of the monitor: the rows that the checks compare with.
    std::uint8_t* grabPixels(const Rect& rect);
    std::uint8_t* grabWithSharedMemory(const Rect& monitor, const Rect& area, std::size_t offset);
    void* grabWithGetImage(const Rect& area);
    // The rows of the segment's first part and, after them, those of one band.
    static std::size_t segmentBytes(const Rect& monitor);
    static int bandRows(const Rect& monitor);
    // Whether the next band of the monitor shows what the last capture held; false also where it
    // could not be read or compared.
    bool nextBandUnchanged(const Rect& rect, const std::vector<QRect>& excludedAreas);
    // Where the excluded windows are now; where they were shown since the last picture and are
    // no longer painted in it counts as drawn.
    std::vector<QRect> excludedAreasBeforeGrab(const Rect& rect);
    // Paints them over in the pixels just grabbed, wherever they were while the grab ran; true
    // when one moved meanwhile.
    bool paintExcludedAreas(std::uint8_t* pixels, const Rect& rect, std::vector<QRect> areas);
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
    void* m_imageReply = nullptr; // a plain GetImage reply of the last capture of the monitor
    // The last capture of the monitor as the checks compare with it, in the segment or the reply
    // above; none where it is not known (nothing captured since the segment was made or filled
    // by prepare()).
    const std::uint8_t* m_capturedPixels = nullptr;
    AreaScaler m_scaler;
    CaptureBuffers m_bitmaps;
    MemoryWarmUp m_warmUp; // of the segment and the bitmaps, before the first grab uses them
    std::uint32_t m_damage = 0; // 0 without the DAMAGE extension
    std::uint8_t m_damageNotify = 0; // the event's response type
    bool m_drawn = true;
    // What was drawn on the root window since the last capture, as far as the reports tell, in
    // root coordinates; the whole screen where they do not.
    Rect m_drawnArea;
    bool m_drawnAreaKnown = false;
    // The same, closer: the areas reported, those nearest each other merged where there are more
    // than ScreenPixels::kMaxChangedParts.
    std::vector<Rect> m_drawnParts;
    std::chrono::milliseconds m_verifyEvery;
    std::chrono::steady_clock::time_point m_capturedAt {};
    int m_checkTurn = 0; // how many checks were made: which band is next
    Rect m_capturedRect;
    int m_capturedWidth = 0;
    int m_capturedHeight = 0;
    std::unique_ptr<X11ExcludedWindows> m_excluded; // none where nothing is excluded
    std::unique_ptr<X11ActiveWindow> m_activeWindow;
    // The areas painted over in the last new picture, in root coordinates.
    std::vector<QRect> m_paintedAreas;
    // A row of the screen in the colour painted over: painting copies from it.
    std::vector<std::uint32_t> m_paintedRow;
};
