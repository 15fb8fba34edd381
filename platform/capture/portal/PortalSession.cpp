#include "platform/capture/portal/PortalSession.h"

#include "platform/PlatformLog.h"
#include "platform/capture/portal/PipeWireStream.h"

#include <unistd.h>
#include <utility>

PortalSession::PortalSession(const RestoreTokenStore& tokens, QDBusConnection bus)
    : m_cast(tokens, std::move(bus), this)
{
    // Direct connections: the cast and these handlers run on the session's thread alike.
    connect(&m_cast, &PortalScreenCast::ready, this, &PortalSession::onReady);
    connect(&m_cast, &PortalScreenCast::tokenKept, this,
        [] { qCDebug(lcPlatform) << "kept the portal's restore token; session closed"; });
    connect(&m_cast, &PortalScreenCast::failed, this, [this](const QString& reason) {
        qCDebug(lcPlatform) << "no screen cast:" << reason;
        settle(nullptr);
    });
    connect(&m_cast, &PortalScreenCast::closed, this, [this] {
        // Revoked or ended by the desktop: nothing more is captured until the next start, which
        // may ask the user again; asking in the middle of a recording would be worse.
        settle(nullptr);
    });
    connect(&m_cast, &PortalScreenCast::mayAskUser, this, [this] {
        if (m_recording)
            qCDebug(lcPlatform) << "the portal may ask which screen to share: no frame until then";
        settle(nullptr);
    });
}

PortalSession::~PortalSession() = default;

void PortalSession::askForToken()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_recording && !m_cast.running() && !m_cast.open())
                m_cast.start(PortalScreenCast::Purpose::KeepToken);
        },
        Qt::QueuedConnection);
}

void PortalSession::setRecording(bool recording)
{
    std::uint64_t generation = 0;
    std::shared_ptr<PipeWireStream> previous;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        generation = ++m_generation;
        m_settled = false;
        previous = std::move(m_stream);
    }
    // The stream of a recording that stopped ends here, with nothing held.
    previous.reset();
    QMetaObject::invokeMethod(
        this, [this, recording, generation] { apply(recording, generation); },
        Qt::QueuedConnection);
}

void PortalSession::shutDown()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_recording = false;
            m_cast.close();
        },
        Qt::BlockingQueuedConnection);
    std::shared_ptr<PipeWireStream> previous;
    const std::lock_guard<std::mutex> lock(m_mutex);
    previous = std::move(m_stream);
}

void PortalSession::apply(bool recording, std::uint64_t generation)
{
    m_appliedGeneration = generation;
    if (recording) {
        m_recording = true;
        // A handshake that runs (the user is answering the question asked at launch) carries on
        // for this recording.
        m_cast.start(PortalScreenCast::Purpose::Record);
        return;
    }
    // Idle already: a question asked at launch stays open for the user to answer.
    if (!m_recording)
        return;
    m_recording = false;
    m_cast.close();
    settle(nullptr);
}

void PortalSession::onReady(int fd, quint32 node)
{
    if (!m_recording) {
        ::close(fd);
        m_cast.close();
        return;
    }
    auto stream = std::make_shared<PipeWireStream>();
    stream->connect(fd, node);
    settle(std::move(stream));
}

void PortalSession::settle(std::shared_ptr<PipeWireStream> stream)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A newer start or stop is on its way: this one's result is no longer wanted.
        if (m_generation != m_appliedGeneration)
            return;
        m_stream = std::move(stream);
        m_settled = true;
    }
    m_settledChanged.notify_all();
}

std::shared_ptr<PipeWireStream> PortalSession::stream(std::optional<Clock::time_point> deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (deadline)
        m_settledChanged.wait_until(lock, *deadline, [this] { return m_settled; });
    return m_stream;
}
