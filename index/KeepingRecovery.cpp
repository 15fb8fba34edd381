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
    bool runsLeft = false;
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
            if (!making) {
                completeIndexMove(folder);
                runsLeft = true;
            }
            m_left.push_back({ folder, std::move(lock), FrameStore::frameDirectory, 0, making });
        }
    }
    return runsLeft;
}

void KeepingRecovery::completeIndexMove(const QString& folder)
{
    // The index's files move before any frame, its own file last: a folder that has some of
    // SQLite's files beside it but not its own file was cut off in the middle, and the rest is
    // still in the frame folder, which no recorder has used since (the move comes before the
    // recording starts).
    const QString database = FrameStore::indexPathOf(folder);
    if (m_files.fileInfo(database) || !m_files.fileInfo(FrameStore::indexPath))
        return;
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
    for (Left& left : m_left) {
        if (left.making)
            continue;
        qCInfo(lcRuns) << "finishing the keeping of" << left.folder << "that was interrupted";
        const std::map<QString, QString> meta = RunIndexFile(m_files).meta(left.folder);
        if (const auto source = meta.find(RunSplitter::kSourceKey); source != meta.end()) {
            left.source = source->second;
            const auto base = meta.find(RunSplitter::kBaseKey);
            left.base = base != meta.end() ? base->second.toInt() : 0;
        }
    }
    // Copies first, while what they copy is still whole where it was; then parts before the
    // folders they come from: a part takes back its own frames first.
    const auto order = [](const Left& left) {
        return left.making ? 0 : left.source != FrameStore::frameDirectory ? 1 : 2;
    };
    std::stable_sort(m_left.begin(), m_left.end(),
        [&](const Left& a, const Left& b) { return order(a) < order(b); });
    bool whole = true;
    for (Left& left : m_left) {
        if (left.making)
            continue;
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

bool KeepingRecovery::settled(const Left& left)
{
    if (left.making) {
        // A folder made and never named, or a copy to another disk cut short, whose original is
        // whole where the copy says it comes from (it goes only once the copy is named).
        const QString source = m_publisher.copySource(left.folder);
        if (source.isEmpty() ? m_folders.frames(left.folder).empty()
                             : !m_folders.frames(source).empty()) {
            qCInfo(lcRuns) << "removing" << left.folder << "left by a keeping cut short";
            m_folders.removeFolder(left.folder);
            return true;
        }
        // A copy whose original is gone (removed by hand) may be all that is left of it: it
        // stays as it is. Frames of no copy are kept as any others.
        if (!source.isEmpty()) {
            qCInfo(lcRuns) << "leaving" << left.folder << "alone: the run it copies is gone";
            return true;
        }
        return false;
    }
    // Copied to the other disk and named there: the original was to go.
    if (const QString copied = m_publisher.copiedAs(left.folder); !copied.isEmpty()) {
        qCInfo(lcRuns) << "the run" << copied << "was kept; removing its original" << left.folder;
        m_folders.removeFolder(left.folder);
        return true;
    }
    return false;
}

QStringList KeepingRecovery::finish(const std::function<bool()>& stop)
{
    QStringList kept;
    for (Left& left : m_left) {
        if (stop && stop())
            break;
        if (left.stuck || settled(left))
            continue;
        const RunSplitter::Outcome outcome = m_splitter.finish(left.folder, stop);
        kept += outcome.kept;
        if (!outcome.error.isEmpty())
            qCInfo(lcRuns) << "cannot keep all of" << left.folder << "yet:" << outcome.error;
    }
    m_left.clear();
    return kept;
}
