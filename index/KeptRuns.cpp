#include "index/KeptRuns.h"

#include "frames/FrameStore.h"
#include "index/RunLog.h"
#include "index/SqliteFrameIndex.h"
#include "platform/files/FileSystem.h"
#include "platform/files/RunFolders.h"

#include <QDateTime>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <utility>

#include <unistd.h>

namespace {

constexpr qint64 kMsPerDay = 24LL * 60 * 60 * 1000;
constexpr int kMaxNameSuffix = 1000;

QString summaryPath(const QString& runDirectory)
{
    return FrameStore::indexDirectoryOf(runDirectory) + QStringLiteral("\\run");
}

QString lastName(const QString& pathText) { return pathText.section(QLatin1Char('\\'), -1); }

// A frame of a folder being kept, with the time it was captured.
struct Entry {
    RunFolders::Frame frame;
    qint64 capturedMs = 0;
    FrameKind kind = FrameKind::NewPicture;
};

const RunFolders::Frame& frameOf(const RunFolders::Frame& frame) { return frame; }
const RunFolders::Frame& frameOf(const Entry& entry) { return entry.frame; }

// The disk space of frames (or entries), each file once however many names it has.
template <typename Items> std::int64_t allocatedBytes(const Items& items)
{
    std::set<std::pair<std::uint64_t, std::uint64_t>> counted;
    std::int64_t bytes = 0;
    for (const auto& item : items) {
        const RunFolders::Frame& frame = frameOf(item);
        if (counted.insert({ frame.info.device, frame.info.inode }).second)
            bytes += frame.allocatedBytes;
    }
    return bytes;
}

// The frames of a folder with their capture times: from its index where it still describes the
// file, else the file's own time.
std::vector<Entry> timedEntries(
    FileSystem& files, const QString& folder, std::vector<RunFolders::Frame> frames)
{
    std::vector<Entry> entries;
    entries.reserve(frames.size());
    SqliteFrameIndex index(files);
    index.selectRun(folder);
    const OpenIndex open(index);
    const RunFolders::Frame* previous = nullptr;
    for (RunFolders::Frame& frame : frames) {
        Entry entry { std::move(frame) };
        const std::optional<FrameRecord> record = index.frame(entry.frame.number);
        if (record && record->describes(entry.frame.info)) {
            entry.capturedMs = record->capturedMs;
            entry.kind = record->kind;
        } else {
            entry.capturedMs = entry.frame.info.modifiedNs / 1'000'000;
            entry.kind = previous && previous->info.sameFileAs(entry.frame.info)
                ? FrameKind::SamePicture
                : FrameKind::NewPicture;
        }
        entries.push_back(std::move(entry));
        previous = &entries.back().frame;
    }
    return entries;
}

// Splits frames where a run ends: a number missing, or a frame captured before the one before it
// (a later run wrote the numbers before it over an earlier, longer one).
std::vector<std::vector<Entry>> splitIntoRuns(std::vector<Entry> entries)
{
    std::vector<std::vector<Entry>> runs;
    for (Entry& entry : entries) {
        const bool follows = !runs.empty()
            && (entry.frame.number == runs.back().back().frame.number
                || (entry.frame.number == runs.back().back().frame.number + 1
                    && entry.capturedMs >= runs.back().back().capturedMs));
        if (!follows)
            runs.emplace_back();
        runs.back().push_back(std::move(entry));
    }
    return runs;
}

KeptRun summarise(const std::vector<Entry>& run)
{
    KeptRun summary;
    summary.firstMs = run.front().capturedMs;
    summary.lastMs = run.back().capturedMs;
    summary.frames = run.back().frame.number - run.front().frame.number + 1;
    summary.bytes = allocatedBytes(run);
    return summary;
}

} // namespace

KeptRuns::KeptRuns(FileSystem& files, RunFolders& folders)
    : m_files(files)
    , m_folders(folders)
{
}

QString KeptRuns::nameFor(qint64 firstMs)
{
    return QDateTime::fromMSecsSinceEpoch(firstMs).toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
}

std::vector<KeptRun> KeptRuns::list()
{
    std::vector<KeptRun> runs;
    for (const QString& name : m_folders.folders(FrameStore::keptRunsDirectory)) {
        if (!FrameStore::isKeptRunName(name))
            continue;
        const QString directory = FrameStore::runDirectory(name);
        // Names match without regard to case: of "Demo" and "demo" (renamed by hand) only the one
        // that the name reaches is a run, so that no name stands for the other's frames.
        if (m_files.localPath(directory).section(QLatin1Char('/'), -1) != name)
            continue;
        KeptRun run;
        if (!readSummary(directory, run)) {
            run = count(directory);
            if (run.frames > 0)
                writeSummary(directory, run);
        }
        run.name = name;
        if (run.frames > 0)
            runs.push_back(run);
    }
    std::sort(runs.begin(), runs.end(), [](const KeptRun& a, const KeptRun& b) {
        return a.firstMs != b.firstMs ? a.firstMs > b.firstMs : a.name > b.name;
    });
    return runs;
}

std::int64_t KeptRuns::allowedBytes(const HistoryLimits& limits)
{
    std::int64_t total = m_folders.fileSystemBytes(FrameStore::keptRunsDirectory);
    if (total <= 0)
        total = m_folders.fileSystemBytes(FrameStore::frameDirectory);
    // A file system that tells no size (some network and FUSE mounts) sets no bound.
    if (total <= 0)
        return std::numeric_limits<std::int64_t>::max();
    return total / 100 * std::clamp(limits.maxUsePercent, 0, 100);
}

QStringList KeptRuns::enforce(const HistoryLimits& limits, qint64 nowMs)
{
    QStringList deleted;
    std::vector<KeptRun> runs = list();
    std::int64_t total = 0;
    for (const KeptRun& run : runs)
        total += run.bytes;
    const std::int64_t allowed = allowedBytes(limits);
    const qint64 oldestKeptMs = limits.keepDays > 0 ? nowMs - limits.keepDays * kMsPerDay : 0;
    // Oldest first.
    while (!runs.empty()) {
        const KeptRun& oldest = runs.back();
        const bool tooOld = limits.keepDays > 0 && oldest.lastMs < oldestKeptMs;
        if (!tooOld && total <= allowed)
            break;
        if (m_folders.removeFolder(FrameStore::runDirectory(oldest.name))) {
            qCInfo(lcRuns).noquote()
                << QStringLiteral("deleted the kept run \"%1\" (%2 frames, %3 MB): %4")
                       .arg(oldest.name)
                       .arg(oldest.frames)
                       .arg(double(oldest.bytes) / 1e6, 0, 'f', 1)
                       .arg(tooOld ? QStringLiteral("older than %1 days").arg(limits.keepDays)
                                   : QStringLiteral("kept runs over %1 % of the disk")
                                         .arg(limits.maxUsePercent));
            deleted.append(oldest.name);
        } else {
            qCInfo(lcRuns) << "could not delete the kept run" << oldest.name;
        }
        total -= oldest.bytes;
        runs.pop_back();
    }
    return deleted;
}

void KeptRuns::recover(const std::function<bool()>& stop)
{
    for (const QString& name : m_folders.folders(FrameStore::keptRunsDirectory)) {
        if (!name.startsWith(kHiddenPrefix))
            continue;
        const QString folder = FrameStore::keptRunsDirectory + QLatin1Char('\\') + name;
        const std::unique_ptr<RunFolders::Lock> lock = m_folders.lock(folder);
        if (!lock)
            continue; // some keeper is at work in it
        qCInfo(lcRuns) << "finishing the keeping of" << name << "that was interrupted";
        finish(folder, stop);
        if (stop && stop())
            return;
    }
}

void KeptRuns::finish(const QString& staging, const std::function<bool()>& stop)
{
    std::vector<RunFolders::Frame> frames = m_folders.frames(staging);
    if (frames.empty()) {
        m_folders.removeFolder(staging);
        return;
    }
    std::vector<std::vector<Entry>> runs
        = splitIntoRuns(timedEntries(m_files, staging, std::move(frames)));
    // One run numbered from 1, as a run kept whole is: the folder, with its index, is the kept run.
    if (runs.size() == 1 && runs.front().front().frame.number == 1) {
        const KeptRun summary = summarise(runs.front());
        if (stop && stop())
            return;
        writeSummary(staging, summary);
        if (stop && stop())
            return;
        publish(staging, summary.firstMs);
        return;
    }
    // Parts of runs: each to a hidden folder of its own, renumbered from 1, its index written
    // before its frames arrive, then named.
    for (const std::vector<Entry>& run : runs) {
        if (stop && stop())
            return;
        const QString part = newHiddenFolder();
        const std::unique_ptr<RunFolders::Lock> lock = makeLockedFolder(part);
        if (!lock)
            return;
        const qint32 base = run.front().frame.number - 1;
        {
            SqliteFrameIndex index(m_files);
            index.selectRun(part);
            const OpenIndex open(index);
            index.beginRecording(run.front().capturedMs);
            for (const Entry& entry : run)
                index.recordFrame(entry.frame.number - base,
                    { entry.capturedMs, entry.kind, entry.frame.info.inode, entry.frame.info.size,
                        entry.frame.info.modifiedNs });
        }
        const std::unique_ptr<RunFolders::Mover> mover = m_folders.mover(staging, part);
        for (const Entry& entry : run) {
            if (stop && stop())
                return;
            // The number changes; the spelling of ".jpg" stays, as the player reaches it.
            mover->move(entry.frame.name,
                QStringLiteral("截图") + QString::number(entry.frame.number - base)
                    + entry.frame.name.right(4));
        }
        writeSummary(part, summarise(run));
        if (stop && stop())
            return;
        publish(part, run.front().capturedMs);
    }
    if (m_folders.frames(staging).empty())
        m_folders.removeFolder(staging);
}

QString KeptRuns::newHiddenFolder()
{
    // The time, the process and a serial: no other keeper, and no folder left by an earlier one,
    // has the name.
    static std::atomic<int> serial { 0 };
    return FrameStore::keptRunsDirectory + QLatin1Char('\\') + kHiddenPrefix
        + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-')
        + QString::number(::getpid()) + QLatin1Char('-') + QString::number(++serial);
}

std::unique_ptr<RunFolders::Lock> KeptRuns::makeLockedFolder(const QString& folder)
{
    // Made under a name that recover() passes by, and locked, before it takes its name: recover()
    // in another process would otherwise take the empty folder for one left behind, and remove it.
    const QString making = FrameStore::keptRunsDirectory + QLatin1Char('\\') + kMakingPrefix
        + lastName(folder).mid(kHiddenPrefix.size());
    if (!m_files.makeDirectory(making))
        return nullptr;
    std::unique_ptr<RunFolders::Lock> lock = m_folders.lock(making);
    const std::unique_ptr<RunFolders::Mover> mover
        = m_folders.mover(FrameStore::keptRunsDirectory, FrameStore::keptRunsDirectory);
    if (!lock
        || mover->move(lastName(making), lastName(folder)) != RunFolders::Mover::Result::Moved)
        return nullptr;
    return lock;
}

QString KeptRuns::publish(const QString& folder, qint64 firstMs)
{
    const std::unique_ptr<RunFolders::Mover> mover
        = m_folders.mover(FrameStore::keptRunsDirectory, FrameStore::keptRunsDirectory);
    const QString name = nameFor(firstMs);
    for (int suffix = 1; suffix <= kMaxNameSuffix; ++suffix) {
        QString candidate = suffix == 1 ? name : name + QStringLiteral(" (%1)").arg(suffix);
        switch (mover->move(lastName(folder), candidate)) {
        case RunFolders::Mover::Result::Moved:
            qCInfo(lcRuns).noquote() << QStringLiteral("kept the run \"%1\"").arg(candidate);
            return candidate;
        case RunFolders::Mover::Result::Missing:
            return {};
        case RunFolders::Mover::Result::Refused:
            break;
        }
    }
    return {};
}

bool KeptRuns::writeSummary(const QString& runDirectory, const KeptRun& run)
{
    const QByteArray text = QStringLiteral("frames=%1\nfirst-ms=%2\nlast-ms=%3\nbytes=%4\n")
                                .arg(run.frames)
                                .arg(run.firstMs)
                                .arg(run.lastMs)
                                .arg(run.bytes)
                                .toUtf8();
    return m_files.makeDirectory(FrameStore::indexDirectoryOf(runDirectory))
        && m_files.replaceFile(
            summaryPath(runDirectory), text.constData(), std::size_t(text.size()), Reserve::MayUse);
}

bool KeptRuns::readSummary(const QString& runDirectory, KeptRun& run)
{
    const QByteArray text = m_files.readFile(summaryPath(runDirectory));
    int found = 0;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals);
        bool ok = false;
        const qint64 value = line.mid(equals + 1).toLongLong(&ok);
        if (!ok)
            continue;
        if (key == "frames")
            run.frames = qint32(value);
        else if (key == "first-ms")
            run.firstMs = value;
        else if (key == "last-ms")
            run.lastMs = value;
        else if (key == "bytes")
            run.bytes = value;
        else
            continue;
        ++found;
    }
    return found == 4;
}

KeptRun KeptRuns::count(const QString& runDirectory)
{
    std::vector<RunFolders::Frame> frames = m_folders.frames(runDirectory);
    KeptRun run;
    if (frames.empty())
        return run;
    run.bytes = allocatedBytes(frames);
    // The frames the player shows: 1 up to the first number missing after it.
    qint32 next = 1;
    std::vector<RunFolders::Frame> shown;
    for (RunFolders::Frame& frame : frames) {
        if (frame.number == next - 1 || frame.number == next) {
            if (frame.number == next)
                ++next;
            shown.push_back(std::move(frame));
        } else if (frame.number > next) {
            break;
        }
    }
    if (shown.empty())
        return run;
    const std::vector<Entry> entries = timedEntries(m_files, runDirectory, std::move(shown));
    run.frames = next - 1;
    run.firstMs = entries.front().capturedMs;
    run.lastMs = entries.back().capturedMs;
    return run;
}

HistoryLimits HistoryLimits::fromSettings()
{
    HistoryLimits limits;
    // The native format here is the INI text of ~/.config/lumetra/lumetra.conf.
    const QSettings settings(QStringLiteral("lumetra"), QStringLiteral("lumetra"));
    bool ok = false;
    const int percent = settings.value(QStringLiteral("history/max-use-percent")).toInt(&ok);
    if (ok && percent >= 0 && percent <= 100)
        limits.maxUsePercent = percent;
    const int days = settings.value(QStringLiteral("history/keep-days")).toInt(&ok);
    if (ok && days >= 0)
        limits.keepDays = days;
    return limits;
}
