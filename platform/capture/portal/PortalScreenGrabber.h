#pragma once

#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/portal/RestoreTokenStore.h"
#include "platform/image/AreaScaler.h"
#include "platform/image/ScaledBitmap.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QThread>

#include <chrono>
#include <memory>

class PortalSession;

// Captures the screen of a Wayland desktop through the desktop portal's screen cast and a
// PipeWire stream. The cast runs only while recording runs (see PortalSession); with no restore
// token stored yet, the user is asked once at launch, never in the middle of a recording. Every
// grab scales the newest frame of the recording's stream: a still screen still gives a frame at
// every tick. The cast sends a frame only when the screen changed: while none came since the last
// grab (at the same size), a grab scales nothing and hands out the last capture's bytes again.
class PortalScreenGrabber : public ScreenGrabber {
public:
    // How long the first grab of a recording waits for the cast to start and its first frame.
    static constexpr std::chrono::milliseconds kFirstFrameWait { 2000 };

    explicit PortalScreenGrabber(RestoreTokenStore tokens,
        QDBusConnection bus = QDBusConnection::sessionBus(),
        std::chrono::milliseconds firstFrameWait = kFirstFrameWait);
    ~PortalScreenGrabber() override;
    PortalScreenGrabber(const PortalScreenGrabber&) = delete;
    PortalScreenGrabber& operator=(const PortalScreenGrabber&) = delete;

    QByteArray grabScreen(int width, int height) override;
    void setRecording(bool recording) override;

private:
    RestoreTokenStore m_tokens;
    QThread m_thread;
    std::unique_ptr<PortalSession> m_session;
    std::chrono::milliseconds m_firstFrameWait;
    bool m_recording = false;
    bool m_firstGrab = false;
    AreaScaler m_scaler;
    CaptureBuffers m_bitmaps;
    std::uint64_t m_capturedSerial = 0;
    int m_capturedWidth = 0;
    int m_capturedHeight = 0;
};
