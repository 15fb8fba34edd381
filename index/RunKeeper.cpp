#include "index/RunKeeper.h"

#include "frames/FrameStore.h"
#include "index/RunLog.h"
#include "index/SqliteFrameIndex.h"
#include "platform/files/FileFinder.h"
#include "platform/files/FileSystem.h"
#include "platform/files/RunFolders.h"

#include <QDateTime>

#include <utility>

#include <pthread.h>
#include <sched.h>

namespace {

// "截图N.jpg" in the eight case spellings of ".jpg": the path mapping reaches any of them.
QStringList frameSpellings(qint32 number)
{
    const QString stem = QStringLiteral("截图") + QString::number(number) + QLatin1Char('.');
    QStringList spellings;
    for (int mask = 0; mask < 8; ++mask)
        spellings.append(stem + QChar((mask & 1) ? 'J' : 'j') + QChar((mask & 2) ? 'P' : 'p')
            + QChar((mask & 4) ? 'G' : 'g'));
    return spellings;
}

} // namespace

RunKeeper::RunKeeper(
    FileSystem& files, RunFolders& folders, FileFinder& finder, HistoryLimits limits)
    : m_files(files)
    , m_folders(folders)
    , m_finder(finder)
    , m_limits(limits)
    , m_runs(files, folders)
    , m_thread([this] { work(); })
{
}

RunKeeper::~RunKeeper()
{
    {
        const std::lock_guard<std::mutex> lock(m_jobsMutex);
        m_quit = true;
    }
    m_jobsChanged.notify_all();
    m_thread.join();
}

void RunKeeper::startUp()
{
    post([this] {
        m_runs.recover([this] { return stopping(); });
        if (!stopping())
            m_runs.enforce(m_limits, QDateTime::currentMSecsSinceEpoch());
    });
}

void RunKeeper::keep()
{
    // Once: the frames found later are the current run's.
    if (std::exchange(m_kept, true))
        return;
    // Nothing to keep: no JPEG in the frame folder (a look at its first entries).
    const bool framesThere = !m_finder.findFirst(FrameStore::probePattern).isEmpty();
    m_finder.release();
    if (!framesThere)
        return;
    const QString staging = KeptRuns::newHiddenFolder();
    const std::lock_guard<std::mutex> room(m_roomMutex);
    m_moving = true;
    m_moverReached = m_recorderReached = 0;
    if (m_files.makeDirectory(FrameStore::keptRunsDirectory))
        m_stagingLock = m_runs.makeLockedFolder(staging);
    if (!m_stagingLock) {
        // Nowhere to keep them (a full disk, a folder that cannot be written): no frame of them
        // is written over (makeRoomFor).
        qCInfo(lcRuns) << "cannot set the earlier run aside: its frames are not written over";
        return;
    }
    // The index goes with its frames; the current run starts a new one.
    if (m_files.makeDirectory(FrameStore::indexDirectoryOf(staging))) {
        const std::unique_ptr<RunFolders::Mover> indexMover
            = m_folders.mover(FrameStore::indexDirectory, FrameStore::indexDirectoryOf(staging));
        const QString database = FrameStore::indexPath.section(QLatin1Char('\\'), -1);
        for (const char* suffix : SqliteFrameIndex::kFileSuffixes)
            indexMover->move(database + QLatin1String(suffix), database + QLatin1String(suffix));
    }
    m_recorderMover = m_folders.mover(FrameStore::frameDirectory, staging);
    post([this, staging] {
        moveFrames(staging);
        step(QStringLiteral("moved all"));
        m_runs.finish(staging, [this] {
            step(QStringLiteral("finishing"));
            return stopping();
        });
        m_stagingLock.reset();
        if (!stopping())
            m_runs.enforce(m_limits, QDateTime::currentMSecsSinceEpoch());
    });
}

bool RunKeeper::makeRoomFor(qint32 number)
{
    const std::lock_guard<std::mutex> room(m_roomMutex);
    if (!m_moving || number <= m_moverReached || number <= m_recorderReached)
        return true;
    bool madeRoom = true;
    if (m_recorderMover && m_recorderMover->valid()) {
        for (const QString& spelling : frameSpellings(number))
            if (m_recorderMover->move(spelling, spelling) == RunFolders::Mover::Result::Refused)
                madeRoom = false;
    } else {
        madeRoom = !m_files.exists(FrameStore::framePath(number));
    }
    if (madeRoom)
        m_recorderReached = number;
    return madeRoom;
}

void RunKeeper::moveFrames(const QString& staging)
{
    step(QStringLiteral("listing"));
    const std::vector<RunFolders::Frame> frames = m_folders.frames(FrameStore::frameDirectory);
    const std::unique_ptr<RunFolders::Mover> mover
        = m_folders.mover(FrameStore::frameDirectory, staging);
    if (mover->valid()) {
        for (std::size_t i = 0; i < frames.size();) {
            const qint32 number = frames[i].number;
            if (m_stepHook)
                step(QStringLiteral("moving %1").arg(number));
            const std::lock_guard<std::mutex> room(m_roomMutex);
            for (; i < frames.size() && frames[i].number == number; ++i)
                if (number > m_recorderReached)
                    mover->move(frames[i].name, frames[i].name);
            m_moverReached = number;
        }
    }
    const std::lock_guard<std::mutex> room(m_roomMutex);
    // Had the mover nowhere to go, the recorder keeps moving its numbers' frames itself.
    if (mover->valid())
        m_moving = false;
}

void RunKeeper::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_jobsMutex);
    m_jobsChanged.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void RunKeeper::post(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(m_jobsMutex);
        m_jobs.push_back(std::move(job));
    }
    m_jobsChanged.notify_all();
}

void RunKeeper::work()
{
    // Background work: the recorder's ticks and the windows come first.
    const sched_param idle {};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
    std::unique_lock<std::mutex> lock(m_jobsMutex);
    for (;;) {
        m_jobsChanged.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        m_jobsChanged.notify_all();
    }
}

void RunKeeper::step(const QString& name) const
{
    if (m_stepHook)
        m_stepHook(name);
}

bool RunKeeper::stopping() const
{
    const std::lock_guard<std::mutex> lock(m_jobsMutex);
    return m_quit;
}
