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
        settle(m_recording ? State::Ended : State::Idle);
    });
    connect(&m_cast, &PortalScreenCast::closed, this, [this] {
        // Revoked or ended by the desktop: nothing more is captured until the next start, which
        // may ask the user again; asking in the middle of a recording would be worse.
        qCDebug(lcPlatform) << "the desktop ended the screen cast";
        settle(m_recording ? State::Ended : State::Idle);
    });
    connect(&m_cast, &PortalScreenCast::mayAskUser, this, [this] {
        if (m_recording)
            qCDebug(lcPlatform) << "the portal may ask which screen to share: no frame until then";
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
        m_current.state = recording ? State::Starting : State::Idle;
        previous = std::move(m_current.stream);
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
    m_current.state = State::Idle;
    previous = std::move(m_current.stream);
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
    settle(State::Idle);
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
    settle(State::Running, std::move(stream));
}

void PortalSession::settle(State state, std::shared_ptr<PipeWireStream> stream)
{
    std::shared_ptr<PipeWireStream> previous;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A newer start or stop is on its way: this one's result is no longer wanted.
    if (m_generation != m_appliedGeneration)
        return;
    previous = std::exchange(m_current.stream, std::move(stream));
    m_current.state = state;
}

PortalSession::Cast PortalSession::cast()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}
