#pragma once

#include "platform/capture/portal/PortalScreenCast.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class PipeWireStream;
class RestoreTokenStore;

// The screen cast of the recording that runs: a portal session opened when recording starts,
// offering the stored restore token, and closed when it stops, so that the desktop's sharing
// indicator shows only while recording; each recording gets a stream of its own, whose first frame
// comes after the start. The session lives on a thread of its own (given to moveToThread), so that
// the portal's answers arrive while the recorder's thread waits for them.
//
// The public functions may be called from any thread; they return at once, but stream().
class PortalSession : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    PortalSession(const RestoreTokenStore& tokens, QDBusConnection bus);
    ~PortalSession() override;

    // Asks the user now, while the program is idle, and keeps the answer as a restore token; the
    // session is closed again. A recording that starts meanwhile takes the session on.
    void askForToken();
    // Opens the session of a recording that starts, or closes that of one that stops.
    void setRecording(bool recording);
    // Ends everything on the session's thread; call before that thread ends.
    void shutDown();

    // The stream of the running recording, or null. With a deadline, first waits until the
    // stream is there or none will come without the user (the portal may be asking, or failed),
    // at most until then.
    std::shared_ptr<PipeWireStream> stream(std::optional<Clock::time_point> deadline = {});

private:
    // On the session's thread.
    void apply(bool recording, std::uint64_t generation);
    void onReady(int fd, quint32 node);
    void settle(std::shared_ptr<PipeWireStream> stream);

    PortalScreenCast m_cast;
    bool m_recording = false;
    std::uint64_t m_appliedGeneration = 0;

    // Handed between the threads.
    std::mutex m_mutex;
    std::condition_variable m_settledChanged;
    std::uint64_t m_generation = 0; // one per setRecording
    bool m_settled = false;
    std::shared_ptr<PipeWireStream> m_stream;
};
