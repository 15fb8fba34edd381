#pragma once

#include "platform/capture/portal/PortalScreenCast.h"

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>

class PipeWireStream;
class RestoreTokenStore;

// The screen cast of the recording that runs: a portal session opened when recording starts,
// offering the stored restore token, and closed when it stops, so that the desktop's sharing
// indicator shows only while recording; each recording gets a stream of its own, whose first frame
// comes after the start. The session lives on a thread of its own (given to moveToThread), so that
// the portal's answers arrive while the recorder's thread waits for them.
//
// The public functions may be called from any thread; they all return at once.
class PortalSession : public QObject {
public:
    // Where the cast of the running recording is.
    enum class State {
        Idle, // no recording
        Starting, // the handshake runs, or the desktop asks the user which screen to share
        Running, // the stream is there
        Ended, // it failed, or the desktop ended or revoked it: nothing until the next start
    };
    struct Cast {
        State state = State::Idle;
        std::shared_ptr<PipeWireStream> stream; // while Running
    };

    PortalSession(const RestoreTokenStore& tokens, QDBusConnection bus);
    ~PortalSession() override;

    // Asks the user now, while the program is idle, and keeps the answer as a restore token; the
    // session is closed again. A recording that starts meanwhile takes the session on.
    void askForToken();
    // Opens the session of a recording that starts, or closes that of one that stops.
    void setRecording(bool recording);
    // Ends everything on the session's thread; call before that thread ends.
    void shutDown();

    Cast cast();

private:
    // On the session's thread.
    void apply(bool recording, std::uint64_t generation);
    void onReady(int fd, quint32 node);
    void settle(State state, std::shared_ptr<PipeWireStream> stream = nullptr);

    PortalScreenCast m_cast;
    bool m_recording = false;
    std::uint64_t m_appliedGeneration = 0;

    // Handed between the threads.
    std::mutex m_mutex;
    std::uint64_t m_generation = 0; // one per setRecording
    Cast m_current;
};
