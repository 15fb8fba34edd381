#pragma once

#include "index/EarlierRuns.h"
#include "index/KeptRuns.h"
#include "platform/files/RunFolders.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class FileFinder;
class FileSystem;

// Keeps the earlier run when the current one begins, without holding up its first tick: the
// recorder's thread only sets up a hidden folder for it and moves the index there (a few calls);
// a thread of its own moves the frames, in the order of their numbers, far ahead of the ticks, and
// a tick that catches up with it moves its own number's frame first (makeRoomFor). Then the folder
// becomes a kept run (KeptRuns::finish), and the limits of the history are applied.
//
// A kill at any point leaves every frame in one place: in the frame folder, in the hidden folder,
// or in a kept run (a rename moves it); the next start finishes hidden folders (KeptRuns::recover).
class RunKeeper : public EarlierRuns, public RunCatalogue {
public:
    RunKeeper(FileSystem& files, RunFolders& folders, FileFinder& finder, HistoryLimits limits);
    // Moves what is left of the frames to keep (so that the next run finds the folder holding its
    // own frames only), and leaves the rest of the work to the next start.
    ~RunKeeper() override;
    RunKeeper(const RunKeeper&) = delete;
    RunKeeper& operator=(const RunKeeper&) = delete;

    void startUp() override;
    void keep() override;
    bool makeRoomFor(qint32 number) override;
    void waitUntilIdle() override;

    std::vector<KeptRun> keptRuns() override { return m_runs.list(); }
    HistoryLimits limits() const override { return m_limits; }
    std::int64_t allowedBytes() override { return m_runs.allowedBytes(m_limits); }

    // A test's hook, called by the background thread at each step of the keeping ("listed",
    // "moved N", "moved all", and KeptRuns' steps), before the step is taken.
    void setStepHook(std::function<void(const QString& step)> hook)
    {
        m_stepHook = std::move(hook);
    }

private:
    void post(std::function<void()> job);
    void work();
    // The background half of keep(): moves the frames of the earlier run to staging.
    void moveFrames(const QString& staging);
    void step(const QString& name) const;
    bool stopping() const;

    FileSystem& m_files;
    RunFolders& m_folders;
    FileFinder& m_finder;
    HistoryLimits m_limits;
    KeptRuns m_runs;
    std::function<void(const QString&)> m_stepHook;

    // Between makeRoomFor on the recorder's thread and the mover.
    std::mutex m_roomMutex;
    bool m_kept = false; // keep() was called
    bool m_moving = false; // frames of the earlier run may still be in the frame folder
    qint32 m_moverReached = 0; // every number up to this is moved by the mover
    qint32 m_recorderReached = 0; // every number up to this is made room for by the recorder
    std::unique_ptr<RunFolders::Mover> m_recorderMover;
    std::unique_ptr<RunFolders::Lock> m_stagingLock;

    mutable std::mutex m_jobsMutex;
    std::condition_variable m_jobsChanged;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};
