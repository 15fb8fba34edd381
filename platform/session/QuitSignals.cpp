#include "platform/session/QuitSignals.h"

#include "platform/PlatformLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kQuitSignals[] = { SIGTERM, SIGINT, SIGHUP };

// The pipe's end that the handler writes to; -1 while no QuitSignals is.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: should the pipe ever be full, the signals before are still to be read.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

void setAction(void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The other threads' system calls go on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kQuitSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    int ends[2];
    if (writeEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCDebug(lcPlatform) << "the signals that end the program keep their default action";
        return;
    }
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    writeEnd = m_writeEnd;
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    setAction(onSignal);
}

QuitSignals::~QuitSignals()
{
    restoreDefaults();
    if (m_readEnd >= 0) {
        writeEnd = -1;
        ::close(m_readEnd);
        ::close(m_writeEnd);
    }
}

void QuitSignals::restoreDefaults()
{
    if (m_readEnd >= 0)
        setAction(SIG_DFL);
}

void QuitSignals::readPipe()
{
    unsigned char numbers[16];
    ssize_t count = 0;
    while (
        (count = ::read(m_readEnd, numbers, sizeof numbers)) > 0 || (count < 0 && errno == EINTR))
        for (ssize_t i = 0; i < count; ++i)
            emit received(numbers[i]);
}
