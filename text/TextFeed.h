#pragma once

#include "text/ReadSchedule.h"
#include "text/ReaderProcess.h"
#include "text/RecentReads.h"
#include "text/ScreenLines.h"
#include "text/ScreenMirror.h"
#include "text/TextReading.h"
#include "text/TextSpool.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

class FileSystem;
class TextStore;

// Reads the text of the recorded screens in the text reader's process and stores it, stretch by
// stretch, in the run's index. The recorder's thread only copies what changed into a grey mirror
// of the screen (ScreenMirror), but for the tiles of a video between their reads, and notes it tile
// by tile (ReadSchedule). A cutting thread cuts the
// regions due out of the mirror, widened to whole lines (ScreenLines), and queues them, compressed,
// with the frame that first showed them (TextSpool): none is skipped while the reader is behind,
// however long, up to the spool's bound; there the oldest pictures of a place are merged into one
// (its later picture, from the earlier frame), and where that makes no room a newer picture of a
// place takes the place of the older ones in the mirror until the reader catches up. A reading
// thread sends the reader the oldest region waiting and merges the words that come back with the
// text known for the rest of the screen; a region whose picture it read lately (a window switched
// back to) is not sent again (RecentReads). A reader that crashed, hung or grew too big is started
// again after a pause that doubles each time, and reads the same region again; one that exited
// after a minute without work is just started again.
class TextFeed : public TextReading {
public:
    struct Options {
        QString readerProgram; // the program to start, with
        QStringList readerArguments;
        QSize frameSize; // the recorder's frames: the words' boxes are stored in their coordinates
        // Where the spool's file goes: the run's index's folder. None: the spool stays in memory.
        FileSystem* files = nullptr;
        std::chrono::milliseconds readEvery { std::chrono::seconds(1) };
        std::chrono::milliseconds busyReadEvery { std::chrono::seconds(5) };
        // A place is read once it has stayed unchanged this long: two of the recorder's ticks.
        std::chrono::milliseconds settleAfter { 600 };
        qint64 memoryBytes = qint64(32) << 20;
        qint64 spoolBytes = 0; // 0: TextSpool's bound on the run's disk
        std::chrono::milliseconds hangAfter { std::chrono::seconds(60) };
        std::chrono::milliseconds firstRetry { std::chrono::seconds(1) };
        std::chrono::milliseconds lastRetry { std::chrono::seconds(64) };
    };

    TextFeed(TextStore& store, Options options);
    ~TextFeed() override;
    TextFeed(const TextFeed&) = delete;
    TextFeed& operator=(const TextFeed&) = delete;

    bool wantsPictures() const override { return true; }
    void recordingStarted(const QString& runDirectory) override;
    void recordingStopped() override;
    void pictureTaken(qint32 frame, qint64 capturedMs, const ScreenPixels& screen) override;

    // Waits until everything handed over so far is read and stored, no longer than timeout;
    // whether it is.
    bool waitUntilRead(std::chrono::milliseconds timeout);
    // What it did so far, for tests and benchmarks.
    struct Counts {
        int cut = 0; // regions cut out of the screen for reading
        int withoutText = 0; // of those, regions not sent: they could hold no text
        int reads = 0; // regions the reader answered
        int readBefore = 0; // regions not sent: the same picture was read lately (RecentReads)
        qint64 pixelsRead = 0;
        int failures = 0; // regions it did not answer (it crashed, hung, was ended)
        int mostWaiting = 0; // the most regions that waited at once
        int merged = 0; // regions merged into an older picture of their place to make room
        qint64 mostSpoolBytes = 0; // the most disk the spool's file took
        qint64 spoolBound = 0; // its bound, where it was made
    };
    Counts counts() const;
    // The reader's process ID while one runs, else 0.
    pid_t readerPid() const { return m_reader.pid(); }

private:
    void cut();
    void work();
    void retryLater(ReaderProcess::Outcome outcome);
    ScreenText screenText(const WaitingRegion& region) const;

    TextStore& m_store;
    Options m_options;
    ReaderProcess m_reader;

    // The screen, the schedule, the known lines, the flags and counts.
    mutable std::mutex m_mutex;
    std::condition_variable m_cutWake;
    std::condition_variable m_readWake;
    std::condition_variable m_idle;
    bool m_quit = false;
    bool m_recording = false;
    bool m_engineMissing = false;
    QString m_runDirectory;
    ScreenMirror m_mirror;
    ReadSchedule m_schedule;
    std::vector<ScreenMirror::TileCopy> m_plan; // what the mirror copies of the next picture
    qint32 m_lastCutFrame = 0; // the frame of the region cut last, and when it was captured
    qint64 m_lastCutMs = 0;
    bool m_spoolFull = false;
    bool m_cutting = false; // regions taken from the schedule are on their way to the spool
    int m_waiting = 0; // regions in the spool
    std::optional<WaitingRegion> m_current; // taken from the spool, read or being read
    bool m_reading = false;
    // The window that had the keyboard from each frame on, where it changed, for the stretches
    // still to be stored: a stretch gets its first frame's.
    std::map<qint32, ActiveWindow> m_windows;
    ScreenLines m_lines; // of the screen that the regions read so far show
    RecentReads m_recent; // the reading thread's alone
    QString m_linesRun;
    QSize m_linesSize;
    std::chrono::milliseconds m_retryDelay {};
    std::chrono::steady_clock::time_point m_retryAt {};
    quint32 m_requests = 0;
    Counts m_counts;

    // Apart, so that its disk is never waited for under m_mutex, which the recorder takes.
    std::mutex m_spoolMutex;
    TextSpool m_spool;

    std::thread m_cutter;
    std::thread m_worker;
};
