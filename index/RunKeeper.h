#pragma once

#include "index/DeletionLog.h"
#include "index/EarlierRuns.h"
#include "index/HiddenFolders.h"
#include "index/KeepingRecovery.h"
#include "index/KeptRunList.h"
#include "index/RunLimits.h"
#include "index/RunPublisher.h"
#include "index/RunSplitter.h"
#include "platform/files/RunFolders.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class FileFinder;
class FileSystem;
class Notifier;
class TextStore;

// Keeps the earlier run when the current one begins, without holding up its first tick: the
// recorder's thread only sets up a hidden folder for it on the frame folder's own file system and
// moves the index there (a few calls); a thread of its own moves the frames, in the order of their
// numbers, far ahead of the ticks, and a tick that catches up with it moves its own number's frame
// first (makeRoomFor). A frame that cannot be moved is never written over: its number waits, and
// the mover tries again. Then the folder becomes one kept run or several (RunSplitter), named or
// copied to the kept runs' disk (RunPublisher), and the limits of the history are applied
// (RunLimits), which never delete a run kept since the program started nor one in use.
//
// A kill at any point leaves every frame in one place, with its index: in the frame folder, in a
// hidden folder, or in a kept run; the next start finishes what is left (KeepingRecovery). The
// desktop is told when a run cannot be set aside or kept, and what the limits deleted.
class RunKeeper : public EarlierRuns, public RunCatalogue {
public:
    struct Options {
        HistoryLimits limits;
        // Where the text of every run it keeps is forgotten ([search] read-text=false); null to
        // keep the text.
        TextStore* forgetTextIn = nullptr;
    };

    RunKeeper(FileSystem& files, RunFolders& folders, FileFinder& finder, Notifier& notifier,
        Options options);
    // Ends the background work at its next step, in a state the next start finishes.
    ~RunKeeper() override;
    RunKeeper(const RunKeeper&) = delete;
    RunKeeper& operator=(const RunKeeper&) = delete;

    void startUp() override;
    bool keep() override;
    bool makeRoomFor(qint32 number) override;
    void waitUntilIdle() override;

    std::vector<KeptRun> keptRuns() override { return m_list.list(); }
    HistoryLimits limits() const override { return m_options.limits; }
    std::int64_t allowedBytes() override { return m_list.allowedBytes(m_options.limits); }
    std::unique_ptr<RunUse> useRun(const QString& runDirectory) override;
    std::vector<DeletedRun> deletedRuns() override { return m_deletionLog.entries(); }

    // A test's hook, called at each step of the keeping ("set aside", "moving index.sqlite-wal" …,
    // "index moved" on the recorder's thread; "listing", "moving N", "moved all", "finishing" on
    // the background thread), before the step is taken.
    void setStepHook(std::function<void(const QString& step)> hook)
    {
        m_stepHook = std::move(hook);
    }

private:
    // Sets the run in the frame folder aside: a hidden folder, the index moved into it.
    bool setAside(QString& error);
    // The background half of keep(): moves the frames of the earlier run to the hidden folder.
    void moveFrames();
    // Moves the frames of number that the recorder has not (under m_roomMutex); false where one
    // could not be moved.
    bool moveNumber(RunFolders::Mover& mover, qint32 number, const QStringList& names);
    void finishKept(const QStringList& kept, const QString& error);
    void applyLimits();

    void post(std::function<void()> job, bool urgent = false);
    void work();
    // Runs the urgent jobs posted meanwhile (a keeping) between the steps of a long one.
    void runUrgentJobs();
    void step(const QString& name) const;
    bool stopping() const;
    // Waits up to delay, or until the keeper ends; whether it ends.
    bool sleepFor(std::chrono::milliseconds delay);
    // Tells the desktop, from any thread.
    void tell(const QString& summary, const QString& body);

    FileSystem& m_files;
    RunFolders& m_folders;
    FileFinder& m_finder;
    Notifier& m_notifier;
    Options m_options;
    KeptRunList m_list;
    HiddenFolders m_hidden;
    RunPublisher m_publisher;
    RunSplitter m_splitter;
    KeepingRecovery m_recovery;
    RunLimits m_runLimits;
    DeletionLog m_deletionLog;
    std::function<void(const QString&)> m_stepHook;
    // Lives on the thread that made the keeper, where the notifier is used.
    QObject m_notifierThread;

    // Between makeRoomFor on the recorder's thread and the mover.
    std::mutex m_roomMutex;
    bool m_setAside = false; // the run before is out of the way of the current run's index
    bool m_recovering = false; // an interrupted keeping takes back its frames from the frame folder
    bool m_moving = false; // frames of the earlier run may still be in the frame folder
    qint32 m_moverReached = 0; // every number up to this the mover has tried
    qint32 m_recorderReached = 0; // every number up to this is made room for by the recorder
    std::set<qint32> m_stuck; // numbers whose frames the mover could not move
    QString m_stuckError;
    QString m_staging; // the hidden folder of the run set aside
    std::unique_ptr<RunFolders::Mover> m_recorderMover;
    std::unique_ptr<RunFolders::Lock> m_stagingLock;

    // The kept runs of this start, which the limits spare, and what the limits deleted.
    std::mutex m_keptMutex;
    QStringList m_keptNow;
    std::vector<DeletedRun> m_deletedNow;

    mutable std::mutex m_jobsMutex;
    std::condition_variable m_jobsChanged;
    std::deque<std::function<void()>> m_jobs;
    std::deque<std::function<void()>> m_urgentJobs;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};
