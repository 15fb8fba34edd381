#include "text/TextReaderMain.h"

#include "text/PpOcrEngine.h"
#include "text/ReaderProtocol.h"

#include <QLoggingCategory>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcReader, "lumetra.text.reader", QtWarningMsg)

namespace {

// linux/ioprio.h is not in every set of kernel headers; the values are the kernel's ABI.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

constexpr int kBrokenPipeStatus = 1;

// The reader only uses what the recorder leaves over: CPU and disk when nothing else wants them.
void lowerPriority()
{
    sched_param param {};
    if (sched_setscheduler(0, SCHED_IDLE, &param) != 0)
        qCDebug(lcReader) << "SCHED_IDLE refused:" << strerror(errno);
    if (syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift) != 0)
        qCDebug(lcReader) << "idle I/O priority refused:" << strerror(errno);
}

} // namespace

int runTextReader(int requestFd, int replyFd)
{
    // Dies with the recorder: nobody else would close its pipes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A recorder gone shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    lowerPriority();

    // On one thread (the engine sees to it): more make the reader slower on a small machine.
    PpOcrEngine engine;
    if (!engine.ready())
        return kReaderEngineMissingStatus;
    for (;;) {
        if (!ReaderProtocol::waitForRequest(requestFd, kReaderIdleExit))
            return kReaderIdleStatus;
        const std::optional<ReadRequest> request = ReaderProtocol::readRequest(requestFd);
        if (!request)
            break;
        ReadReply reply;
        reply.id = request->id;
        reply.words = engine.read(request->picture, request->scale);
        for (TextWord& word : reply.words)
            word.box.translate(request->origin);
        if (!ReaderProtocol::writeReply(replyFd, reply))
            return kBrokenPipeStatus;
    }
    return 0;
}
