#pragma once

#include "text/ReaderProtocol.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

// The text reader's process, seen from the recorder: started on demand with its stdin and stdout
// on pipes and OMP_THREAD_LIMIT=1, asked one picture at a time. A watchdog thread ends it
// (SIGKILL) when an answer is overdue while it does not run (stopped, blocked: a hang), when it
// has spent more than kMaxCpu on one picture, or when it takes more than maxResidentBytes of
// memory. A process that crashed or was ended gives no answer; the caller restarts it later. One
// that exited after a while without work (kReaderIdleStatus) is reaped by the watchdog and started
// again by the next read, as though it had never gone.
class ReaderProcess {
public:
    enum class Outcome {
        Answered,
        Failed, // it died or was ended: the picture was not read
        EngineMissing, // it started but says it cannot read (no OCR engine or languages)
    };

    static constexpr std::chrono::seconds kMaxCpu { 120 };
    // The reader peaked at 498 MB reading 1080p and 1440p screens (bench_read reader=).
    static constexpr std::int64_t kMaxResidentBytes = 640ll << 20;

    ReaderProcess(QString program, QStringList arguments,
        std::chrono::milliseconds hangAfter = std::chrono::seconds(60),
        std::int64_t maxResidentBytes = kMaxResidentBytes);
    ~ReaderProcess();
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // Sends request and waits for its reply; starts the process first where none runs. Only one
    // thread reads (and stops).
    Outcome read(const ReadRequest& request, ReadReply& reply);
    // Ends the process: closes its stdin and, where it does not exit at once, kills it.
    void stop();
    // Ends a read in progress at once (from another thread), and every read after it: the
    // program is ending.
    void abort();
    // The process's ID while one runs, else 0.
    pid_t pid() const { return m_pid.load(); }

private:
    bool start();
    // What a process that ended with status means for the read that found it so.
    static Outcome ended(int status);
    // A request goes out now (under m_mutex).
    void markBusy();
    // Closes the pipes of a process the watchdog reaped.
    void closePipes();
    void reap(bool kill);
    void watch();

    QString m_program;
    QStringList m_arguments;
    std::chrono::milliseconds m_hangAfter;
    std::int64_t m_maxResidentBytes;
    std::atomic<pid_t> m_pid { 0 }; // set and cleared under m_mutex, before the process is reaped
    int m_requestFd = -1;
    int m_replyFd = -1;

    // The watchdog, and the exchange it watches.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_aborted = false;
    bool m_busy = false;
    std::uint64_t m_exchange = 0; // counts the requests, so the watchdog tells one from the next
    std::chrono::steady_clock::time_point m_busySince {};
    // A process that ended between reads, reaped by the watchdog: its status, its pipes still open.
    std::optional<int> m_endedStatus;
    std::thread m_watchdog;
};
