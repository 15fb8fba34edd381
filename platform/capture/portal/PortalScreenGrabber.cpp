#include "platform/capture/portal/PortalScreenGrabber.h"

#include "platform/PlatformLog.h"
#include "platform/capture/portal/PipeWireStream.h"
#include "platform/capture/portal/PortalSession.h"
#include "platform/image/BmpImage.h"
#include "platform/image/ScaledBitmap.h"

#include <cstring>
#include <utility>

PortalScreenGrabber::PortalScreenGrabber(RestoreTokenStore tokens, QDBusConnection bus)
    : m_tokens(std::move(tokens))
    , m_session(std::make_unique<PortalSession>(m_tokens, std::move(bus)))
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
    // Each recording has a cast of its own, and takes no picture of the one before.
    m_warmUp.finish();
    m_bitmaps.forget();
    m_capturedSerial = 0;
    m_session->setRecording(recording);
}

void PortalScreenGrabber::prepare(int width, int height)
{
    m_warmUp.finish();
    if (width > 0 && height > 0)
        m_warmUp.start(m_bitmaps.prepare(qsizetype(BmpImage::fileSize32(width, height))));
}

ScreenCapture PortalScreenGrabber::grabScreen(int width, int height)
{
    using Problem = ScreenCapture::Problem;
    m_warmUp.finish();
    if (width <= 0 || height <= 0)
        return ScreenCapture::nothing(Problem::Failed);
    const PortalSession::Cast cast = m_session->cast();
    if (!cast.stream || cast.stream->lost()) {
        if (cast.state == PortalSession::State::Starting) {
            qCDebug(lcPlatform) << "the screen cast is starting: no picture yet";
            return ScreenCapture::nothing(Problem::NotYet);
        }
        qCDebug(lcPlatform) << "no screen cast to capture from";
        return ScreenCapture::nothing(Problem::SourceGone);
    }
    // No new frame since the last grab: the screen did not change.
    const std::uint64_t serial = cast.stream->newestFrameSerial();
    if (serial == 0) {
        qCDebug(lcPlatform) << "the screen cast has delivered no frame yet";
        return ScreenCapture::nothing(Problem::NotYet);
    }
    if (serial == m_capturedSerial && m_bitmaps.hasLast() && width == m_capturedWidth
        && height == m_capturedHeight)
        return ScreenCapture::samePicture(m_bitmaps.last());
    m_bitmaps.forget();
    bool scaled = false;
    std::uint64_t visited = 0;
    ScreenPixels screen;
    const bool captured = cast.stream->visitNewestFrame(
        [&](const std::uint8_t* pixels, int frameWidth, int frameHeight, std::ptrdiff_t stride,
            std::uint64_t frameSerial) {
            visited = frameSerial;
            scaled = scaleIntoBitmap(
                m_scaler, pixels, frameWidth, frameHeight, stride, width, height, m_bitmaps.next());
            if (scaled && m_screenPixelsWanted)
                screen = copyScreen(pixels, frameWidth, frameHeight, stride);
        });
    if (!captured)
        return ScreenCapture::nothing(cast.stream->lost() ? Problem::SourceGone : Problem::NotYet);
    if (!scaled)
        return ScreenCapture::nothing(Problem::Failed);
    m_bitmaps.complete();
    m_capturedSerial = visited;
    m_capturedWidth = width;
    m_capturedHeight = height;
    return ScreenCapture::newPicture(m_bitmaps.last(), screen);
}

void PortalScreenGrabber::setScreenPixelsWanted(bool wanted)
{
    m_screenPixelsWanted = wanted;
    if (!wanted)
        std::vector<std::uint8_t>().swap(m_screenCopy);
}

ScreenPixels PortalScreenGrabber::copyScreen(
    const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride)
{
    // The cast says nothing of what changed: the whole screen, which the text reading compares
    // with the picture before.
    const std::size_t rowBytes = std::size_t(width) * 4;
    m_screenCopy.resize(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(m_screenCopy.data() + rowBytes * std::size_t(y),
            pixels + stride * std::ptrdiff_t(y), rowBytes);
    return { m_screenCopy.data(), width, height, std::ptrdiff_t(rowBytes),
        QRect(0, 0, width, height) };
}
