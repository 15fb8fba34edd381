#include "index/RunKeeper.h"

#include "frames/FrameStore.h"
#include "index/RunLog.h"
#include "index/SqliteFrameIndex.h"
#include "platform/files/FileFinder.h"
#include "platform/files/FileSystem.h"
#include "platform/notify/Notifier.h"

#include <QDateTime>
#include <QMetaObject>

#include <algorithm>
#include <utility>

#include <pthread.h>
#include <sched.h>

namespace {

// A frame that could not be moved is tried again after this, then twice as long each time.
constexpr std::chrono::milliseconds kFirstRetry { 1000 };
constexpr std::chrono::milliseconds kLastRetry { 60'000 };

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

QString indexFileName(const char* suffix)
{
    return FrameStore::indexPath.section(QLatin1Char('\\'), -1) + QLatin1String(suffix);
}

bool movedOrNone(RunFolders::Mover::Result result)
{
    return result == RunFolders::Mover::Result::Moved
        || result == RunFolders::Mover::Result::Missing;
}

class FolderUse : public RunUse {
public:
    explicit FolderUse(std::unique_ptr<RunFolders::Lock> lock)
        : m_lock(std::move(lock))
    {
    }

private:
    std::unique_ptr<RunFolders::Lock> m_lock;
};

QString sizeText(std::int64_t bytes)
{
    return bytes >= 1'000'000'000 ? QStringLiteral("%1 GB").arg(double(bytes) / 1e9, 0, 'f', 1)
                                  : QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
}

} // namespace

RunKeeper::RunKeeper(
    FileSystem& files, RunFolders& folders, FileFinder& finder, Notifier& notifier, Options options)
    : m_files(files)
    , m_folders(folders)
    , m_finder(finder)
    , m_notifier(notifier)
    , m_options(options)
    , m_list(files, folders)
    , m_hidden(files, folders)
    , m_publisher(files, folders, m_hidden, m_list)
    , m_splitter(files, folders, m_hidden, m_publisher, options.forgetTextIn)
    , m_recovery(files, folders, m_publisher, m_splitter)
    , m_runLimits(m_list, folders)
    , m_deletionLog(files)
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
    // The folders of an interrupted keeping are taken now, before the first recording sets its own
    // run aside; until they have their frames back from the frame folder, no frame is written
    // there.
    const bool left = m_recovery.take();
    {
        const std::lock_guard<std::mutex> room(m_roomMutex);
        m_recovering = left;
    }
    // Urgent, as the moves of a keeping are, and before them: no frame of the frame folder moves
    // anywhere else until the runs it belongs to have taken it back.
    post(
        [this] {
            m_recovery.reunite();
            const std::lock_guard<std::mutex> room(m_roomMutex);
            m_recovering = false;
        },
        true);
    post([this] {
        const QStringList kept = m_recovery.finish([this] {
            runUrgentJobs();
            return stopping();
        });
        finishKept(kept, {});
        if (!stopping())
            m_list.writeMissingSummaries();
        applyLimits();
    });
}

bool RunKeeper::keep()
{
    {
        const std::lock_guard<std::mutex> room(m_roomMutex);
        if (m_setAside)
            return true;
    }
    QString error;
    if (setAside(error))
        return true;
    qCInfo(lcRuns) << "cannot set the earlier run aside:" << error;
    tell(QStringLiteral("上一段录像无法移开"),
        QStringLiteral("无法把 ~/Ostrel 中的上一段录像移到一旁（%1）。为了不覆盖它，"
                       "这次录像不写入画面；下次开始录像时再试。")
            .arg(error));
    return false;
}

bool RunKeeper::setAside(QString& error)
{
    // Nothing to keep: no JPEG in the frame folder (a look at its first entries), and no index.
    const bool framesThere = !m_finder.findFirst(FrameStore::probePattern).isEmpty();
    m_finder.release();
    QStringList indexFiles;
    for (const char* suffix : SqliteFrameIndex::kFileSuffixes)
        if (m_files.fileInfo(FrameStore::indexPath + QLatin1String(suffix)))
            indexFiles.append(indexFileName(suffix));
    if (!framesThere && indexFiles.isEmpty()) {
        const std::lock_guard<std::mutex> room(m_roomMutex);
        m_setAside = true;
        return true;
    }
    if (!m_files.makeDirectory(FrameStore::indexDirectory)
        || !m_files.makeDirectory(FrameStore::keepingDirectory)) {
        error = QStringLiteral("无法建立 ~/Ostrel/.lumetra/keeping");
        return false;
    }
    HiddenFolders::Made made
        = m_hidden.make(FrameStore::keepingDirectory, HiddenFolders::kKeepingPrefix);
    if (made.folder.isEmpty()) {
        error = made.error;
        return false;
    }
    step(QStringLiteral("set aside"));
    // The index goes with its frames, its own file last (SqliteFrameIndex::kFileSuffixes); the
    // current run starts a new one. A move refused puts back what had moved.
    if (!indexFiles.isEmpty()) {
        const QString indexDirectory = FrameStore::indexDirectoryOf(made.folder);
        if (!m_files.makeDirectory(indexDirectory))
            error = QStringLiteral("无法在 ~/Ostrel/.lumetra/keeping 中建立文件夹");
        const std::unique_ptr<RunFolders::Mover> mover
            = m_folders.mover(FrameStore::indexDirectory, indexDirectory);
        QStringList moved;
        for (const QString& name : indexFiles) {
            if (!error.isEmpty())
                break;
            step(QStringLiteral("moving ") + name);
            const RunFolders::Mover::Result result = mover->move(name, name);
            if (result == RunFolders::Mover::Result::Moved)
                moved.append(name);
            else if (result != RunFolders::Mover::Result::Missing)
                error = mover->error();
        }
        if (!error.isEmpty()) {
            const std::unique_ptr<RunFolders::Mover> back
                = m_folders.mover(indexDirectory, FrameStore::indexDirectory);
            bool allBack = true;
            std::reverse(moved.begin(), moved.end());
            for (const QString& name : moved)
                allBack = back->move(name, name) == RunFolders::Mover::Result::Moved && allBack;
            // Where some of it cannot go back, it stays with what moved, for the next start.
            if (allBack)
                m_folders.removeFolder(made.folder);
            return false;
        }
    }
    step(QStringLiteral("index moved"));
    {
        const std::lock_guard<std::mutex> room(m_roomMutex);
        m_staging = made.folder;
        m_stagingLock = std::move(made.lock);
        m_recorderMover = m_folders.mover(FrameStore::frameDirectory, m_staging);
        m_moving = true;
        m_moverReached = m_recorderReached = 0;
        m_stuck.clear();
        m_setAside = true;
    }
    // Urgent: a long job under way (finishing a keeping that was interrupted, copying a run to
    // another disk) lets the moves go first, so that the ticks seldom catch up with them.
    post([this] { moveFrames(); }, true);
    return true;
}

bool RunKeeper::makeRoomFor(qint32 number)
{
    const std::lock_guard<std::mutex> room(m_roomMutex);
    if (!m_setAside || m_recovering)
        return false;
    if (!m_moving || number <= m_recorderReached
        || (number <= m_moverReached && m_stuck.count(number) == 0))
        return true;
    bool madeRoom = m_recorderMover != nullptr;
    for (const QString& spelling : frameSpellings(number))
        if (madeRoom && !movedOrNone(m_recorderMover->move(spelling, spelling)))
            madeRoom = false;
    if (madeRoom) {
        m_recorderReached = number;
        m_stuck.erase(number);
    }
    return madeRoom;
}

bool RunKeeper::moveNumber(RunFolders::Mover& mover, qint32 number, const QStringList& names)
{
    bool moved = true;
    for (const QString& name : names) {
        if (!movedOrNone(mover.move(name, name))) {
            m_stuckError = mover.error();
            moved = false;
        }
    }
    if (!moved)
        qCInfo(lcRuns) << "cannot move frame" << number << "of the earlier run:" << m_stuckError;
    return moved;
}

void RunKeeper::moveFrames()
{
    step(QStringLiteral("listing"));
    const std::vector<RunFolders::Frame> frames = m_folders.frames(FrameStore::frameDirectory);
    const std::unique_ptr<RunFolders::Mover> mover
        = m_folders.mover(FrameStore::frameDirectory, m_staging);
    std::map<qint32, QStringList> stuck;
    for (std::size_t i = 0; i < frames.size();) {
        // What is left is finished by the next start.
        if (stopping())
            return;
        const qint32 number = frames[i].number;
        QStringList names;
        for (; i < frames.size() && frames[i].number == number; ++i)
            names.append(frames[i].name);
        if (m_stepHook)
            step(QStringLiteral("moving %1").arg(number));
        const std::lock_guard<std::mutex> room(m_roomMutex);
        if (number > m_recorderReached && !moveNumber(*mover, number, names)) {
            m_stuck.insert(number);
            stuck[number] = names;
        }
        m_moverReached = number;
    }
    // What could not be moved stays where it is, never written over (makeRoomFor), and is tried
    // again while the program runs.
    bool told = false;
    for (std::chrono::milliseconds delay = kFirstRetry;; delay = std::min(delay * 2, kLastRetry)) {
        {
            const std::lock_guard<std::mutex> room(m_roomMutex);
            for (auto number = stuck.begin(); number != stuck.end();) {
                const bool moved = m_stuck.count(number->first) == 0
                    || moveNumber(*mover, number->first, number->second);
                if (moved)
                    m_stuck.erase(number->first);
                number = moved ? stuck.erase(number) : std::next(number);
            }
            if (stuck.empty()) {
                m_moving = false;
                break;
            }
        }
        if (!told) {
            told = true;
            tell(QStringLiteral("上一段录像有画面无法移开"),
                QStringLiteral("上一段录像的 %1 个画面无法移出 ~/Ostrel（%2）。它们不会被覆盖："
                               "新录像到了这些帧号就暂停写入，程序会再试。")
                    .arg(stuck.size())
                    .arg(m_stuckError));
        }
        if (sleepFor(delay))
            return;
    }
    if (told)
        tell(QStringLiteral("上一段录像的画面都已移开"), QStringLiteral("录像继续写入新画面。"));
    step(QStringLiteral("moved all"));
    post([this] {
        const RunSplitter::Outcome outcome = m_splitter.finish(m_staging, [this] {
            step(QStringLiteral("finishing"));
            runUrgentJobs();
            return stopping();
        });
        {
            const std::lock_guard<std::mutex> room(m_roomMutex);
            m_recorderMover.reset();
            m_stagingLock.reset();
        }
        finishKept(outcome.kept, outcome.whole ? QString() : outcome.error);
        applyLimits();
    });
}

void RunKeeper::finishKept(const QStringList& kept, const QString& error)
{
    {
        const std::lock_guard<std::mutex> lock(m_keptMutex);
        m_keptNow += kept;
    }
    if (error.isEmpty() || stopping())
        return;
    tell(QStringLiteral("上一段录像无法存入以前的录像"),
        QStringLiteral("%1。录像完好地留在 ~/Ostrel/.lumetra/keeping 中，下次启动时再试。")
            .arg(error));
}

void RunKeeper::applyLimits()
{
    if (stopping())
        return;
    QStringList spared;
    {
        const std::lock_guard<std::mutex> lock(m_keptMutex);
        spared = m_keptNow;
    }
    const std::vector<DeletedRun> deleted
        = m_runLimits.enforce(m_options.limits, QDateTime::currentMSecsSinceEpoch(), spared);
    if (deleted.empty())
        return;
    m_deletionLog.add(deleted);
    QString body;
    {
        const std::lock_guard<std::mutex> lock(m_keptMutex);
        m_deletedNow.insert(m_deletedNow.end(), deleted.begin(), deleted.end());
        for (const DeletedRun& run : m_deletedNow)
            body += QStringLiteral("%1（%2 格，%3）：%4\n")
                        .arg(run.name)
                        .arg(run.frames)
                        .arg(sizeText(run.bytes))
                        .arg(run.why == DeletedRun::Why::TooOld
                                ? QStringLiteral("超过 %1 天").arg(run.limit)
                                : QStringLiteral("以前的录像超过磁盘的 %1 %").arg(run.limit));
    }
    // One notification for the start, which tells all that it deleted.
    tell(QStringLiteral("已删除以前的录像"),
        body
            + QStringLiteral("按照 ~/.config/lumetra/lumetra.conf 的 [history] 限制删除；"
                             "lumetra --runs 列出删除记录。"));
}

std::unique_ptr<RunUse> RunKeeper::useRun(const QString& runDirectory)
{
    if (runDirectory == FrameStore::frameDirectory)
        return nullptr;
    std::unique_ptr<RunFolders::Lock> lock = m_folders.share(runDirectory);
    return lock ? std::make_unique<FolderUse>(std::move(lock)) : nullptr;
}

void RunKeeper::tell(const QString& summary, const QString& body)
{
    // The notifier lives on the thread that made the keeper; queued, also from that thread, so
    // that no step of the keeping waits on the desktop.
    QMetaObject::invokeMethod(
        &m_notifierThread, [this, summary, body] { m_notifier.notify(summary, body); },
        Qt::QueuedConnection);
}

void RunKeeper::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_jobsMutex);
    m_jobsChanged.wait(lock, [this] { return m_jobs.empty() && m_urgentJobs.empty() && !m_busy; });
}

void RunKeeper::post(std::function<void()> job, bool urgent)
{
    {
        const std::lock_guard<std::mutex> lock(m_jobsMutex);
        (urgent ? m_urgentJobs : m_jobs).push_back(std::move(job));
    }
    m_jobsChanged.notify_all();
}

void RunKeeper::runUrgentJobs()
{
    for (;;) {
        std::function<void()> job;
        {
            const std::lock_guard<std::mutex> lock(m_jobsMutex);
            if (m_urgentJobs.empty())
                return;
            job = std::move(m_urgentJobs.front());
            m_urgentJobs.pop_front();
        }
        job();
    }
}

void RunKeeper::work()
{
    // Background work: the recorder's ticks and the windows come first.
    const sched_param idle {};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
    std::unique_lock<std::mutex> lock(m_jobsMutex);
    for (;;) {
        m_jobsChanged.wait(
            lock, [this] { return m_quit || !m_jobs.empty() || !m_urgentJobs.empty(); });
        // Jobs posted before the end still run: each stops at its first step.
        std::deque<std::function<void()>>& queue = m_urgentJobs.empty() ? m_jobs : m_urgentJobs;
        if (queue.empty())
            return;
        std::function<void()> job = std::move(queue.front());
        queue.pop_front();
        m_busy = true;
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        m_jobsChanged.notify_all();
    }
}

bool RunKeeper::sleepFor(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(m_jobsMutex);
    return m_jobsChanged.wait_for(lock, delay, [this] { return m_quit; });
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
