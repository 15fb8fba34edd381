#include "text/ReaderProcess.h"

#include "text/TextLog.h"
#include "text/TextReaderMain.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct ProcessState {
    char state = '?'; // as /proc/PID/stat tells it: R running, S sleeping, T stopped …
    double cpuSeconds = 0;
    std::int64_t residentBytes = 0;
};

ProcessState processState(pid_t pid)
{
    ProcessState result;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return result;
    const QByteArray line = stat.readAll();
    // The command's name is in parentheses and may hold anything: fields count from the last ')'.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return result;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // Fields from the state on: state(0) … utime(11) stime(12) … rss(21), in pages and ticks.
    if (fields.size() < 22)
        return result;
    result.state = fields[0].isEmpty() ? '?' : fields[0][0];
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    result.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
    result.residentBytes = fields[21].toLongLong() * ::sysconf(_SC_PAGESIZE);
    return result;
}

} // namespace

ReaderProcess::ReaderProcess(QString program, QStringList arguments,
    std::chrono::milliseconds hangAfter, std::int64_t maxResidentBytes)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_hangAfter(hangAfter)
    , m_maxResidentBytes(maxResidentBytes)
    , m_watchdog([this] { watch(); })
{
    // A reader that died leaves its pipe closed: writing then fails, it does not end the recorder.
    std::signal(SIGPIPE, SIG_IGN);
}

ReaderProcess::~ReaderProcess()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_watchdog.join();
    stop();
}

void ReaderProcess::abort()
{
    const std::lock_guard lock(m_mutex);
    m_aborted = true;
    if (const pid_t pid = m_pid)
        ::kill(pid, SIGKILL);
}

bool ReaderProcess::start()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_aborted)
            return false;
    }
    int requestPipe[2];
    int replyPipe[2];
    if (::pipe2(requestPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(replyPipe, O_CLOEXEC) != 0) {
        ::close(requestPipe[0]);
        ::close(requestPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requestPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, replyPipe[1], STDOUT_FILENO);
    // Nothing else of the recorder's: a descriptor of the frame folder held by the reader would
    // keep its disk busy after recording stops.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const QByteArray program = QFile::encodeName(m_program);
    std::vector<QByteArray> arguments { program };
    for (const QString& argument : m_arguments)
        arguments.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // OpenMP reads its thread limit when the library loads: set before the process starts. More
    // threads make the reader slower on a small machine, never faster.
    std::vector<QByteArray> environment;
    for (char** variable = environ; *variable; ++variable)
        if (qstrncmp(*variable, "OMP_THREAD_LIMIT=", 17) != 0)
            environment.emplace_back(*variable);
    environment.emplace_back("OMP_THREAD_LIMIT=1");
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (QByteArray& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned
        = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(requestPipe[0]);
    ::close(replyPipe[1]);
    if (spawned != 0) {
        qCDebug(lcText) << "cannot start the text reader" << m_program << ":"
                        << std::strerror(spawned);
        ::close(requestPipe[1]);
        ::close(replyPipe[0]);
        return false;
    }
    m_requestFd = requestPipe[1];
    m_replyFd = replyPipe[0];
    {
        const std::lock_guard lock(m_mutex);
        m_pid = pid;
        markBusy();
        if (m_aborted)
            ::kill(pid, SIGKILL);
    }
    qCDebug(lcText) << "text reader started, process" << pid;
    return true;
}

void ReaderProcess::markBusy()
{
    m_busy = true;
    ++m_exchange;
    m_busySince = std::chrono::steady_clock::now();
}

void ReaderProcess::closePipes()
{
    if (m_requestFd >= 0)
        ::close(m_requestFd);
    if (m_replyFd >= 0)
        ::close(m_replyFd);
    m_requestFd = m_replyFd = -1;
}

ReaderProcess::Outcome ReaderProcess::read(const ReadRequest& request, ReadReply& reply)
{
    // A reader that exited for want of work as the request went out is started again, once.
    for (int attempt = 0;; ++attempt) {
        pid_t pid = 0;
        {
            const std::lock_guard lock(m_mutex);
            if (m_endedStatus) {
                const int status = *m_endedStatus;
                m_endedStatus.reset();
                closePipes();
                // Gone for want of work: started again at once. Otherwise it died, as though
                // while reading.
                if (!(WIFEXITED(status) && WEXITSTATUS(status) == kReaderIdleStatus))
                    return ended(status);
            }
            pid = m_pid;
            // Busy from here on, so that the watchdog no longer reaps it: its ID stays its own.
            if (pid != 0)
                markBusy();
        }
        if (pid == 0) {
            if (!start())
                return Outcome::Failed;
            pid = m_pid;
        }
        m_wake.notify_all();
        std::optional<ReadReply> answer;
        if (ReaderProtocol::writeRequest(m_requestFd, request))
            answer = ReaderProtocol::readReply(m_replyFd);
        const bool answered = answer && answer->id == request.id;
        {
            const std::lock_guard lock(m_mutex);
            m_busy = false;
            if (!answered)
                m_pid = 0;
        }
        if (answered) {
            reply = std::move(*answer);
            return Outcome::Answered;
        }
        // No answer: the process died, was ended, or answered something else; it is done with.
        ::close(m_requestFd);
        m_requestFd = -1;
        int status = 0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(m_replyFd);
        m_replyFd = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == kReaderIdleStatus && attempt == 0)
            continue;
        return ended(status);
    }
}

ReaderProcess::Outcome ReaderProcess::ended(int status)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == kReaderEngineMissingStatus) {
        qCDebug(lcText) << "the text reader cannot read: no OCR engine or languages";
        return Outcome::EngineMissing;
    }
    qCDebug(lcText) << "the text reader gave no answer and has ended"
                    << (WIFSIGNALED(status) ? "by signal" : "with status")
                    << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    return Outcome::Failed;
}

void ReaderProcess::stop()
{
    pid_t pid = 0;
    {
        const std::lock_guard lock(m_mutex);
        pid = m_pid;
        m_pid = 0;
        m_endedStatus.reset();
    }
    if (pid == 0) {
        closePipes();
        return;
    }
    // Its stdin closed, it exits; it is killed where it does not within a moment.
    ::close(m_requestFd);
    m_requestFd = -1;
    int status = 0;
    for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        ::usleep(10'000);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(m_replyFd);
    m_replyFd = -1;
}

void ReaderProcess::watch()
{
    using namespace std::chrono;
    std::unique_lock lock(m_mutex);
    double cpuAtStart = 0;
    std::uint64_t watched = 0;
    while (!m_quit) {
        m_wake.wait_for(lock, milliseconds(250));
        const pid_t pid = m_pid;
        if (m_quit || pid == 0)
            continue;
        if (!m_busy) {
            // Between requests: a reader that exited (after a while without work) is reaped, so
            // that it leaves no zombie behind and the next read starts another.
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                m_pid = 0;
                m_endedStatus = status;
            }
            continue;
        }
        const ProcessState state = processState(pid);
        if (watched != m_exchange) {
            watched = m_exchange;
            cpuAtStart = state.cpuSeconds;
        }
        const auto waited = steady_clock::now() - m_busySince;
        // A reader that waits for the CPU (the machine is busy: it runs at idle priority) is
        // runnable and is left to it; one stopped or asleep this long hangs.
        const bool hangs = waited > m_hangAfter && state.state != 'R';
        const bool spinning = state.cpuSeconds - cpuAtStart > double(kMaxCpu.count());
        const bool tooBig = state.residentBytes > m_maxResidentBytes;
        if (hangs || spinning || tooBig) {
            qCDebug(lcText) << "ending the text reader:"
                            << (hangs             ? "it hangs"
                                       : spinning ? "it spins"
                                                  : "it grew too big");
            ::kill(pid, SIGKILL);
            m_busy = false;
        }
    }
}
