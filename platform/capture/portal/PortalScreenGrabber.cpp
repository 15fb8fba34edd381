#include "platform/capture/portal/PortalScreenGrabber.h"

#include "platform/PlatformLog.h"
#include "platform/capture/portal/PipeWireStream.h"
#include "platform/capture/portal/PortalSession.h"
#include "platform/image/ScaledBitmap.h"

#include <utility>

PortalScreenGrabber::PortalScreenGrabber(
    RestoreTokenStore tokens, QDBusConnection bus, std::chrono::milliseconds firstFrameWait)
    : m_tokens(std::move(tokens))
    , m_session(std::make_unique<PortalSession>(m_tokens, std::move(bus)))
    , m_firstFrameWait(firstFrameWait)
{
    m_thread.setObjectName(QStringLiteral("lumetra-portal"));
    m_session->moveToThread(&m_thread);
    m_thread.start();
    // The chooser, if the desktop shows one, comes now rather than at the first recording.
    if (m_tokens.load().isEmpty())
        m_session->askForToken();
}

PortalScreenGrabber::~PortalScreenGrabber()
{
    m_session->shutDown();
    m_thread.quit();
    m_thread.wait();
}

void PortalScreenGrabber::setRecording(bool recording)
{
    if (recording == m_recording)
        return;
    m_recording = recording;
    // The first grab waits for the new cast where no one has to answer first: with a stored
    // token the portal restores the shared screen without asking. Where it may ask, waiting
    // would freeze the windows while the user answers; those ticks capture nothing instead.
    m_firstGrab = recording && !m_tokens.load().isEmpty();
    m_session->setRecording(recording);
}

QByteArray PortalScreenGrabber::grabScreen(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    std::optional<PortalSession::Clock::time_point> deadline;
    if (m_firstGrab)
        deadline = PortalSession::Clock::now() + m_firstFrameWait;
    m_firstGrab = false;
    const std::shared_ptr<PipeWireStream> stream = m_session->stream(deadline);
    if (!stream) {
        if (deadline && PortalSession::Clock::now() >= *deadline)
            qCDebug(lcPlatform) << "the screen cast did not start within"
                                << m_firstFrameWait.count() << "ms";
        else
            qCDebug(lcPlatform) << "no screen-cast stream to capture from";
        return {};
    }
    if (deadline && !stream->waitForFrame(*deadline))
        qCDebug(lcPlatform) << "the screen cast gave no first frame within"
                            << m_firstFrameWait.count() << "ms";
    // No new frame since the last grab: the screen did not change.
    const std::uint64_t serial = stream->newestFrameSerial();
    if (serial != 0 && serial == m_capturedSerial && m_bitmaps.hasLast() && width == m_capturedWidth
        && height == m_capturedHeight)
        return m_bitmaps.last();
    m_bitmaps.forget();
    bool scaled = false;
    const bool captured = stream->visitNewestFrame(
        [&](const std::uint8_t* pixels, int frameWidth, int frameHeight, std::ptrdiff_t stride) {
            scaled = scaleIntoBitmap(
                m_scaler, pixels, frameWidth, frameHeight, stride, width, height, m_bitmaps.next());
        });
    if (!captured) {
        qCDebug(lcPlatform) << "the screen cast has delivered no frame yet";
        return {};
    }
    if (!scaled)
        return {};
    // A frame that came after the serial was read is scaled now and scaled again next time.
    m_bitmaps.complete();
    m_capturedSerial = serial;
    m_capturedWidth = width;
    m_capturedHeight = height;
    return m_bitmaps.last();
}
