#include "platform/session/SingleInstance.h"

#include "platform/PlatformLog.h"
#include "platform/files/InstanceLock.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLocalSocket>

#include <algorithm>
#include <thread>

namespace {

// A later start's message, a line: the word and, where the desktop gave it one, its activation
// token; the holder's answer, a line too.
constexpr char kFrontMessage[] = "front";
constexpr char kAnswer[] = "ok";
// Another process's request to forget the last milliseconds of the recording: the word and the
// number; the answer "ok", or "failed" where a step failed.
constexpr char kForgetMessage[] = "forget";
constexpr char kFailedAnswer[] = "failed";
// A message is a word and a token: anything longer is no later start's.
constexpr qint64 kMaxMessageBytes = 512;
// Between attempts to reach a holder that has taken the lock a moment ago and does not listen yet.
constexpr std::chrono::milliseconds kConnectRetry(50);

// The token of the desktop's activation protocol (xdg-activation) that a launcher hands the program
// it starts: printable, no spaces; none when it is not one.
QByteArray activationToken(const QByteArray& token)
{
    const bool plain = !token.isEmpty() && token.size() < kMaxMessageBytes / 2
        && std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
    return plain ? token : QByteArray();
}

int remainingMs(const QDeadlineTimer& deadline) { return int(deadline.remainingTime()); }

} // namespace

SingleInstance::SingleInstance(InstanceLock& lock, std::chrono::milliseconds answerWait)
    : m_lock(lock)
    , m_answerWait(answerWait)
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim()
{
    switch (m_lock.take()) {
    case InstanceLock::Outcome::Taken:
        listen();
        return Claim::Ours;
    case InstanceLock::Outcome::Unavailable:
        // As before there was a lock: better two programs than none.
        return Claim::Ours;
    case InstanceLock::Outcome::Held:
        break;
    }
    return askToFront() ? Claim::HandedOver : Claim::Unanswered;
}

bool SingleInstance::listen()
{
    const QString path = m_lock.socketPath();
    if (path.isEmpty())
        return false;
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // This program holds the lock: a socket under the name was left by a program killed before.
    QLocalServer::removeServer(path);
    if (!m_server.listen(path)) {
        qCDebug(lcPlatform) << "a later start cannot reach this program:" << m_server.errorString();
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection())
            answer(socket);
    });
    return true;
}

void SingleInstance::answer(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxMessageBytes)
                socket->abort();
            return;
        }
        const QList<QByteArray> words = socket->readLine(kMaxMessageBytes).trimmed().split(' ');
        if (words.front() == kForgetMessage && words.size() == 2) {
            bool number = false;
            const qint64 durationMs = words[1].toLongLong(&number);
            // Done here, on the event loop's thread, between two ticks of the recorder.
            const bool done = number && durationMs > 0 && m_forgetting && m_forgetting(durationMs);
            socket->write(QByteArray(done ? kAnswer : kFailedAnswer) + '\n');
            socket->disconnectFromServer();
            return;
        }
        if (words.front() != kFrontMessage || words.size() > 2) {
            socket->abort();
            return;
        }
        // Where the desktop's activation protocol serves (Wayland), only a token that the
        // launcher gave the later start lets this program take the focus; Qt's shell integration
        // takes it from the environment when a window asks to be activated next.
        if (words.size() == 2 && !activationToken(words[1]).isEmpty())
            qputenv("XDG_ACTIVATION_TOKEN", words[1]);
        emit frontWanted();
        socket->write(QByteArray(kAnswer) + '\n');
        socket->disconnectFromServer();
    });
}

bool SingleInstance::askToFront()
{
    const QString path = m_lock.socketPath();
    if (path.isEmpty())
        return false;
    const QDeadlineTimer deadline(m_answerWait);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(remainingMs(deadline)))
            break;
        if (deadline.remainingTime() <= kConnectRetry.count())
            return false;
        std::this_thread::sleep_for(kConnectRetry);
    }
    QByteArray message = kFrontMessage;
    const QByteArray token = activationToken(qgetenv("XDG_ACTIVATION_TOKEN"));
    if (!token.isEmpty())
        message += ' ' + token;
    socket.write(message + '\n');
    if (!socket.waitForBytesWritten(remainingMs(deadline)))
        return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return false;
    return socket.readLine(kMaxMessageBytes).trimmed() == kAnswer;
}

std::optional<bool> SingleInstance::askToForget(
    InstanceLock& lock, qint64 durationMs, std::chrono::milliseconds wait)
{
    const QString path = lock.socketPath();
    if (path.isEmpty())
        return std::nullopt;
    const QDeadlineTimer deadline(wait);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(remainingMs(deadline)))
        return std::nullopt;
    socket.write(QByteArray(kForgetMessage) + ' ' + QByteArray::number(durationMs) + '\n');
    if (!socket.waitForBytesWritten(remainingMs(deadline)))
        return std::nullopt;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return std::nullopt;
    const QByteArray answer = socket.readLine(kMaxMessageBytes).trimmed();
    if (answer != kAnswer && answer != kFailedAnswer)
        return std::nullopt;
    return answer == kAnswer;
}
