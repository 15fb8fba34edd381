/*
 * Finds the kept run folders and reads what each holds. folders() keeps the names that pass
 * isKeptRunName and reach their own folder exactly. list() reads each run's summary, a four-line
 * key=value file in its index folder, and counts the frames and index where it is incomplete,
 * writing nothing. writeMissingSummaries() stores those counts so later listings can skip them.
 * allowedBytes() turns a percentage limit into bytes.
 */
#include "index/KeptRunList.h"

#include "frames/FrameStore.h"
#include "index/RunIndexFile.h"
#include "index/RunParts.h"
#include "platform/files/FileSystem.h"
#include "platform/files/RunFolders.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

QString summaryPath(const QString& runDirectory)
{
    return FrameStore::indexDirectoryOf(runDirectory) + QStringLiteral("\\run");
}

} // namespace

KeptRunList::KeptRunList(FileSystem& files, RunFolders& folders)
    : m_files(files)
    , m_folders(folders)
{
}

QString KeptRunList::nameFor(qint64 firstMs)
{
    return QDateTime::fromMSecsSinceEpoch(firstMs).toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
}

std::vector<std::pair<QString, QString>> KeptRunList::folders()
{
    std::vector<std::pair<QString, QString>> found;
    for (const QString& name : m_folders.folders(FrameStore::keptRunsDirectory)) {
        if (!FrameStore::isKeptRunName(name))
            continue;
        const QString directory = FrameStore::runDirectory(name);
        // Names match without regard to case: of "Demo" and "demo" (renamed by hand) only the one
        // that the name reaches is a run, so that no name stands for the other's frames.
        if (m_files.localPath(directory).section(QLatin1Char('/'), -1) != name)
            continue;
        found.emplace_back(name, directory);
    }
    return found;
}

std::vector<KeptRun> KeptRunList::list()
{
    std::vector<KeptRun> runs;
    for (const auto& [name, directory] : folders()) {
        KeptRun run;
        // A summary with fewer than four accepted lines is replaced by a count, held only in
        // memory here.
        if (!readSummary(directory, run))
            run = count(directory);
        run.name = name;
        // A folder without frame 1 counts zero frames and is left out of the list.
        if (run.frames > 0)
            runs.push_back(run);
    }
    // Newest first by first capture time; equal times order by name, descending, so the result
    // does not depend on folder order.
    std::sort(runs.begin(), runs.end(), [](const KeptRun& a, const KeptRun& b) {
        return a.firstMs != b.firstMs ? a.firstMs > b.firstMs : a.name > b.name;
    });
    return runs;
}

void KeptRunList::writeMissingSummaries()
{
    for (const auto& [name, directory] : folders()) {
        KeptRun run;
        if (readSummary(directory, run))
            continue;
        run = count(directory);
        // A folder with no frame 1 gets no summary, so it is counted again at each listing.
        if (run.frames > 0)
            writeSummary(directory, run);
    }
}

std::int64_t KeptRunList::allowedBytes(const HistoryLimits& limits)
{
    std::int64_t total = m_folders.fileSystemBytes(FrameStore::keptRunsDirectory);
    if (total <= 0)
        total = m_folders.fileSystemBytes(FrameStore::frameDirectory);
    // A file system that tells no size (some network and FUSE mounts) sets no bound.
    if (total <= 0)
        return std::numeric_limits<std::int64_t>::max();
    // Dividing first keeps the result at most total: 1,000,000,050 bytes at 20 % gives 10,000,000
    // × 20 = 200,000,000. A percent outside 0..100 is clamped.
    return total / 100 * std::clamp(limits.maxUsePercent, 0, 100);
}

bool KeptRunList::writeSummary(const QString& runDirectory, const KeptRun& run)
{
    // One line per KeptRun field; readSummary accepts the file only when all four come back.
    const QByteArray text = QStringLiteral("frames=%1\nfirst-ms=%2\nlast-ms=%3\nbytes=%4\n")
                                .arg(run.frames)
                                .arg(run.firstMs)
                                .arg(run.lastMs)
                                .arg(run.bytes)
                                .toUtf8();
    // The index folder is made first, since the summary lives in it; false if either step fails.
    return m_files.makeDirectory(FrameStore::indexDirectoryOf(runDirectory))
        && m_files.replaceFile(
            summaryPath(runDirectory), text.constData(), std::size_t(text.size()), Reserve::MayUse);
}

bool KeptRunList::readSummary(const QString& runDirectory, KeptRun& run)
{
    const QByteArray text = m_files.readFile(summaryPath(runDirectory));
    int found = 0;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals);
        bool ok = false;
        // A value that is not an integer is skipped and not counted, as are lines without '=' and
        // unknown keys.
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
    // Empty text gives no lines and so false.
    return found == 4;
}

KeptRun KeptRunList::count(const QString& runDirectory)
{
    std::vector<RunFolders::Frame> frames = m_folders.frames(runDirectory);
    KeptRun run;
    if (frames.empty())
        return run;
    // Space is counted over all frames, including any past the first gap, before shown drops them.
    const std::int64_t bytes = RunParts::allocatedBytes(frames);
    // The frames the player shows: 1 up to the first number missing after it.
    qint32 next = 1;
    std::vector<RunFolders::Frame> shown;
    for (RunFolders::Frame& frame : frames) {
        // Taking frames in the order frames() gives, numbers 1, 2, 2, 3, 5 go: 1 sets next to 2, 2
        // to 3, the second 2 equals next−1 and is kept, 3 sets next to 4, then 5 > 4 stops.
        // Numbers below next−1 are passed over.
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
    const std::optional<RunIndexFile::Contents> index = RunIndexFile(m_files).read(runDirectory);
    // Frame count and times come from RunParts over the shown frames and the index, if it reads;
    // the bytes then replace its own figure.
    run = RunParts::summarise(RunParts::entries(std::move(shown), index));
    run.bytes = bytes;
    return run;
}
