#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class InstanceLock;
class QLocalSocket;

// One program per folder. The first start takes the folder's lock (InstanceLock) and answers later
// starts on a local socket; a later start finds the lock held, asks the program that holds it to
// come to the front, and ends.
//
// A local socket rather than the session's D-Bus: it needs no bus (a session without one, ssh -X,
// the tests' Xvfb), and it lies where the lock says (InstanceLock::socketPath: the user's own
// runtime folder, named by the folder's device and inode), so that the start that finds a folder's
// lock held reaches the program that holds that very lock. Only the lock's holder removes a socket
// left by a killed program, so that no start ever removes the socket of a running one.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        Ours, // this program has the folder (or no lock could be had at all, and it runs as before)
        HandedOver, // the program that has it came to the front
        Unanswered, // the lock is held, but no answer came in time: the holder hangs, or is
                    // busy for longer than a start waits
    };

    // answerWait: how long a later start waits for the program that holds the lock.
    explicit SingleInstance(
        InstanceLock& lock, std::chrono::milliseconds answerWait = std::chrono::seconds(2));
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens, or asks the holder to come to the front and waits for its answer.
    Claim claim();

    // What the holder does when another process asks it to forget the last durationMs of the
    // recording (lumetra --forget beside it): whether every step succeeded. Unset, it refuses.
    using Forgetting = std::function<bool(qint64 durationMs)>;
    void setForgetting(Forgetting forgetting) { m_forgetting = std::move(forgetting); }

    // Asks the program that holds lock to forget the last durationMs, and waits for it to be done:
    // whether it succeeded; nothing where it cannot be reached or does not answer within wait.
    static std::optional<bool> askToForget(
        InstanceLock& lock, qint64 durationMs, std::chrono::milliseconds wait);

signals:
    // A later start asked for the program's windows.
    void frontWanted();

private:
    bool listen();
    bool askToFront();
    void answer(QLocalSocket* socket);

    InstanceLock& m_lock;
    std::chrono::milliseconds m_answerWait;
    QLocalServer m_server;
    Forgetting m_forgetting;
};
