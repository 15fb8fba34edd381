#pragma once

#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/portal/RestoreTokenStore.h"
#include "platform/image/AreaScaler.h"
#include "platform/image/MemoryWarmUp.h"
#include "platform/image/ScaledBitmap.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QThread>

#include <memory>
#include <vector>

class PortalSession;

// Captures the screen of a Wayland desktop through the desktop portal's screen cast and a
// PipeWire stream. The cast runs only while recording runs (see PortalSession); with no restore
// token stored yet, the user is asked once at launch, never in the middle of a recording. Every
// grab scales the newest frame of the recording's stream, and never waits for one: until the
// new cast of a recording has sent its first frame, a grab says that there is none yet, so that no
// picture from before the start is ever given. The cast sends a frame only when the screen
// changed: while none came since the last grab (at the same size), a grab scales nothing and says
// the picture is the same.
class PortalScreenGrabber : public ScreenGrabber {
public:
    explicit PortalScreenGrabber(
        RestoreTokenStore tokens, QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalScreenGrabber() override;
    PortalScreenGrabber(const PortalScreenGrabber&) = delete;
    PortalScreenGrabber& operator=(const PortalScreenGrabber&) = delete;

    ScreenCapture grabScreen(int width, int height) override;
    void setRecording(bool recording) override;
    void prepare(int width, int height) override;

    void setScreenPixelsWanted(bool wanted) override;

private:
    ScreenPixels copyScreen(
        const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride);
    RestoreTokenStore m_tokens;
    QThread m_thread;
    std::unique_ptr<PortalSession> m_session;
    bool m_recording = false;
    AreaScaler m_scaler;
    CaptureBuffers m_bitmaps;
    // The newest frame at the cast's resolution, copied out of its buffer for the caller where
    // wanted: the buffer goes back to the compositor when the grab returns.
    bool m_screenPixelsWanted = false;
    std::vector<std::uint8_t> m_screenCopy;
    MemoryWarmUp m_warmUp; // of the bitmaps, before the first grab uses them
    std::uint64_t m_capturedSerial = 0;
    int m_capturedWidth = 0;
    int m_capturedHeight = 0;
};
