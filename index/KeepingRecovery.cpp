#include "index/KeepingRecovery.h"

#include "frames/FrameStore.h"
#include "index/HiddenFolders.h"
#include "index/RunIndexFile.h"
#include "index/RunLog.h"
#include "index/RunPublisher.h"
#include "index/RunSplitter.h"
#include "index/SqliteFrameIndex.h"
#include "platform/files/FileSystem.h"

#include <algorithm>

namespace {

QString indexFileName(const char* suffix)
{
    return FrameStore::indexPath.section(QLatin1Char('\\'), -1) + QLatin1String(suffix);
}

} // namespace

KeepingRecovery::KeepingRecovery(
    FileSystem& files, RunFolders& folders, RunPublisher& publisher, RunSplitter& splitter)
    : m_files(files)
    , m_folders(folders)
    , m_publisher(publisher)
    , m_splitter(splitter)
{
}

KeepingRecovery::~KeepingRecovery() = default;

bool KeepingRecovery::take()
{
    // The hidden folders of the keeping, and those that an earlier version kept runs through.
    for (const QString& parent : { FrameStore::keepingDirectory, FrameStore::keptRunsDirectory }) {
        for (const QString& name : m_folders.folders(parent)) {
            const bool making = name.startsWith(HiddenFolders::kMakingPrefix);
            if (!making && !name.startsWith(HiddenFolders::kKeepingPrefix))
                continue;
            const QString folder = HiddenFolders::child(parent, name);
            std::unique_ptr<RunFolders::Lock> lock = m_folders.lock(folder);
            if (!lock)
                continue; // some keeper is at work in it
            if (making) {
                // A folder made and never named, or a copy to another disk cut short: its
                // original is whole where the copy says it comes from.
                const QString source = m_publisher.copySource(folder);
                const bool copyOfAWholeRun = !source.isEmpty() && !m_folders.frames(source).empty();
                if (copyOfAWholeRun || m_folders.frames(folder).empty()) {
                    qCInfo(lcRuns) << "removing" << name << "left by a keeping cut short";
                    m_folders.removeFolder(folder);
                    continue;
                }
            } else if (const QString copied = m_publisher.copiedAs(folder); !copied.isEmpty()) {
                // Copied to the other disk and named there; the original was to go.
                qCInfo(lcRuns) << "the run" << copied << "was kept; removing its original" << name;
                m_folders.removeFolder(folder);
                continue;
            }
            qCInfo(lcRuns) << "finishing the keeping of" << name << "that was interrupted";
            m_left.push_back({ folder, std::move(lock), FrameStore::frameDirectory, 0 });
        }
    }
    for (Left& left : m_left) {
        const std::optional<RunIndexFile::Contents> index = RunIndexFile(m_files).read(left.folder);
        if (index && index->meta.count(RunSplitter::kSourceKey)) {
            left.source = index->meta.at(RunSplitter::kSourceKey);
            left.base = index->meta.count(RunSplitter::kBaseKey)
                ? index->meta.at(RunSplitter::kBaseKey).toInt()
                : 0;
        } else if (!index) {
            completeIndexMove(left.folder);
        }
    }
    // Parts before the folders they come from: a part takes back its own frames first.
    std::stable_partition(m_left.begin(), m_left.end(),
        [](const Left& left) { return left.source != FrameStore::frameDirectory; });
    return !m_left.empty();
}

void KeepingRecovery::completeIndexMove(const QString& folder)
{
    // The index's files move before any frame, its own file last: a folder that has some of
    // SQLite's files beside it but not its own file was cut off in the middle, and the rest is
    // still in the frame folder, which no recorder has used since (the move comes before the
    // recording starts).
    if (m_files.fileInfo(FrameStore::indexPathOf(folder))
        || !m_files.fileInfo(FrameStore::indexPath))
        return;
    const QString database = FrameStore::indexPathOf(folder);
    const bool begun = std::any_of(std::begin(SqliteFrameIndex::kFileSuffixes),
        std::end(SqliteFrameIndex::kFileSuffixes), [&](const char* suffix) {
            return *suffix != '\0' && m_files.fileInfo(database + QLatin1String(suffix));
        });
    if (!begun)
        return;
    const std::unique_ptr<RunFolders::Mover> mover
        = m_folders.mover(FrameStore::indexDirectory, FrameStore::indexDirectoryOf(folder));
    for (const char* suffix : SqliteFrameIndex::kFileSuffixes)
        mover->move(indexFileName(suffix), indexFileName(suffix));
    qCInfo(lcRuns) << "moved the rest of an index to" << folder;
}

bool KeepingRecovery::reunite()
{
    bool whole = true;
    for (Left& left : m_left) {
        left.stuck = !reunite(left.folder, left.source, left.base);
        whole = whole && !left.stuck;
    }
    return whole;
}

bool KeepingRecovery::reunite(const QString& folder, const QString& source, qint32 base)
{
    const std::optional<RunIndexFile::Contents> index = RunIndexFile(m_files).read(folder);
    if (!index)
        return true;
    const std::unique_ptr<RunFolders::Mover> mover = m_folders.mover(source, folder);
    bool whole = true;
    int moved = 0;
    for (const RunFolders::Frame& frame : m_folders.frames(source)) {
        const qint32 number = frame.number - base;
        const auto row = index->frames.find(number);
        if (number < 1 || row == index->frames.end() || !row->second.record.describes(frame.info))
            continue;
        switch (mover->move(
            frame.name, QStringLiteral("截图") + QString::number(number) + frame.name.right(4))) {
        case RunFolders::Mover::Result::Moved:
            ++moved;
            break;
        case RunFolders::Mover::Result::Missing:
        case RunFolders::Mover::Result::Taken:
            break;
        case RunFolders::Mover::Result::OtherDisk:
        case RunFolders::Mover::Result::Refused:
            qCInfo(lcRuns) << "cannot move" << frame.name << "back to" << folder << ":"
                           << mover->error();
            whole = false;
            break;
        }
    }
    if (moved > 0)
        qCInfo(lcRuns) << "moved" << moved << "frames back to" << folder;
    return whole;
}

QStringList KeepingRecovery::finish(const std::function<bool()>& stop)
{
    QStringList kept;
    for (Left& left : m_left) {
        if (stop && stop())
            break;
        if (left.stuck)
            continue;
        const RunSplitter::Outcome outcome = m_splitter.finish(left.folder, stop);
        kept += outcome.kept;
        if (!outcome.error.isEmpty())
            qCInfo(lcRuns) << "cannot keep all of" << left.folder << "yet:" << outcome.error;
    }
    m_left.clear();
    return kept;
}
