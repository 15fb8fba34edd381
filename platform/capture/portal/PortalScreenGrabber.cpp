#include "platform/capture/portal/PortalScreenGrabber.h"

#include "platform/PlatformLog.h"
#include "platform/capture/portal/PipeWireStream.h"
#include "platform/image/ScaledBitmap.h"

#include <utility>

PortalScreenGrabber::PortalScreenGrabber(RestoreTokenStore tokens, QDBusConnection bus)
    : m_tokens(std::move(tokens))
    , m_cast(m_tokens, std::move(bus))
{
    connect(&m_cast, &PortalScreenCast::ready, this, &PortalScreenGrabber::onReady);
    connect(&m_cast, &PortalScreenCast::failed, this, &PortalScreenGrabber::onFailed);
    connect(&m_cast, &PortalScreenCast::closed, this, &PortalScreenGrabber::onClosed);
    m_cast.start();
}

PortalScreenGrabber::~PortalScreenGrabber()
{
    m_stream.reset();
    m_cast.close();
}

bool PortalScreenGrabber::streaming() const { return m_stream && !m_stream->lost(); }

void PortalScreenGrabber::onReady(int fd, quint32 node)
{
    m_stream = std::make_unique<PipeWireStream>();
    if (m_stream->connect(fd, node))
        m_stream->setActive(m_recording);
}

void PortalScreenGrabber::onFailed(const QString& reason)
{
    qCDebug(lcPlatform) << "no screen cast:" << reason;
    m_stream.reset();
}

void PortalScreenGrabber::onClosed() { m_stream.reset(); }

void PortalScreenGrabber::setRecording(bool recording)
{
    m_recording = recording;
    if (!recording) {
        if (m_stream)
            m_stream->setActive(false);
        return;
    }
    if (streaming()) {
        m_stream->setActive(true);
        return;
    }
    // Revoked, restarted or never set up: ask again, now; the first ticks may go without frames.
    m_stream.reset();
    m_cast.start();
}

QByteArray PortalScreenGrabber::grabScreen(int width, int height)
{
    if (width <= 0 || height <= 0 || !m_stream) {
        qCDebug(lcPlatform) << "no screen-cast stream to capture from";
        return {};
    }
    bool scaled = false;
    const bool captured = m_stream->visitNewestFrame(
        [&](const std::uint8_t* pixels, int frameWidth, int frameHeight, std::ptrdiff_t stride) {
            scaled = scaleIntoBitmap(
                m_scaler, pixels, frameWidth, frameHeight, stride, width, height, m_bitmap);
        });
    if (!captured) {
        qCDebug(lcPlatform) << "the screen cast has delivered no frame yet";
        return {};
    }
    return scaled ? m_bitmap : QByteArray();
}
