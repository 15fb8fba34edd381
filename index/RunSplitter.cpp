#include "index/RunSplitter.h"

#include "frames/FrameStore.h"
#include "index/HiddenFolders.h"
#include "index/RunIndexFile.h"
#include "index/RunLog.h"
#include "index/RunParts.h"
#include "index/RunPublisher.h"
#include "index/TextStore.h"
#include "platform/files/FileSystem.h"
#include "platform/files/RunFolders.h"

#include <memory>

namespace {

RunSplitter::Runs runsOf(FileSystem& files, RunFolders& folders, const QString& folder,
    std::optional<RunIndexFile::Contents>& index)
{
    index = RunIndexFile(files).read(folder);
    return RunParts::split(RunParts::entries(folders.frames(folder), index));
}

QString frameName(qint32 number, const QString& spelledAs)
{
    // The number changes; the spelling of ".jpg" stays, as the player reaches it.
    return QStringLiteral("截图") + QString::number(number) + spelledAs.right(4);
}

} // namespace

RunSplitter::RunSplitter(FileSystem& files, RunFolders& folders, HiddenFolders& hidden,
    RunPublisher& publisher, TextStore* forgetTextIn)
    : m_files(files)
    , m_folders(folders)
    , m_hidden(hidden)
    , m_publisher(publisher)
    , m_forgetTextIn(forgetTextIn)
{
}

RunSplitter::Filled RunSplitter::fillGaps(
    const QString& folder, const Runs& runs, const std::optional<RunIndexFile::Contents>& index)
{
    RunIndexFile::Contents held;
    std::vector<std::pair<qint32, qint32>> links; // the number before a gap, and the gap's
    for (const std::vector<RunParts::Entry>& run : runs) {
        const std::vector<qint32> gaps = RunParts::gaps(run);
        if (gaps.empty())
            continue;
        // Their rows first: a kill before a link is made leaves a row without its file, which the
        // next call gives its file.
        const RunIndexFile::Contents rows = RunParts::indexOf(run, 0, index);
        for (const qint32 gap : gaps) {
            held.frames[gap] = rows.frames.at(gap);
            links.emplace_back(gap - 1, gap);
        }
    }
    if (links.empty())
        return Filled::None;
    if (!RunIndexFile(m_files).write(folder, held))
        return Filled::Cannot;
    for (const auto& [before, gap] : links)
        if (!m_files.linkFile(
                FrameStore::framePath(folder, before), FrameStore::framePath(folder, gap)))
            return Filled::Cannot;
    qCInfo(lcRuns) << "gave" << links.size() << "numbers without a file in" << folder
                   << "the frame before them";
    return Filled::Some;
}

RunSplitter::Outcome RunSplitter::finish(const QString& folder, const std::function<bool()>& stop)
{
    Outcome outcome;
    const auto stopped = [&] {
        if (!stop || !stop())
            return false;
        outcome.error = QStringLiteral("stopped");
        return true;
    };
    if (m_folders.frames(folder).empty()) {
        // Nothing of a run (an index whose frames are gone): nothing to keep.
        outcome.whole = remove(folder);
        return outcome;
    }
    std::optional<RunIndexFile::Contents> index;
    Runs runs = runsOf(m_files, m_folders, folder, index);
    // Where numbers cannot be filled, a run ends at them: the player stops at the first gap.
    switch (fillGaps(folder, runs, index)) {
    case Filled::None:
        break;
    case Filled::Some:
        runs = runsOf(m_files, m_folders, folder, index);
        break;
    case Filled::Cannot:
        runs = RunParts::splitAtGaps(runsOf(m_files, m_folders, folder, index));
        break;
    }
    if (stopped())
        return outcome;

    const auto keep = [&](const QString& runFolder, const std::vector<RunParts::Entry>& run) {
        if (m_forgetTextIn)
            m_forgetTextIn->forgetText(runFolder);
        const RunPublisher::Outcome published
            = m_publisher.publish(runFolder, RunParts::summarise(run), stop);
        if (published.name.isEmpty()) {
            outcome.error = published.error;
            return false;
        }
        outcome.kept.append(published.name);
        return true;
    };

    // One run from 1, as a run kept whole is: the folder, with its index, is the kept run.
    if (runs.size() == 1 && runs.front().front().frame.number == 1) {
        outcome.whole = keep(folder, runs.front());
        return outcome;
    }
    // Parts: each to a hidden folder of its own, renumbered from 1.
    for (const std::vector<RunParts::Entry>& run : runs) {
        if (stopped())
            return outcome;
        const HiddenFolders::Made part
            = m_hidden.make(FrameStore::keepingDirectory, HiddenFolders::kKeepingPrefix);
        if (part.folder.isEmpty()) {
            outcome.error = part.error;
            return outcome;
        }
        const qint32 base = run.front().frame.number - 1;
        RunIndexFile::Contents contents = RunParts::indexOf(run, base, index);
        contents.meta[kSourceKey] = folder;
        contents.meta[kBaseKey] = QString::number(base);
        if (!RunIndexFile(m_files).write(part.folder, contents)) {
            outcome.error = QStringLiteral("无法写入索引");
            m_folders.removeFolder(part.folder);
            return outcome;
        }
        const std::unique_ptr<RunFolders::Mover> mover = m_folders.mover(folder, part.folder);
        for (const RunParts::Entry& entry : run) {
            if (stopped())
                return outcome;
            const RunFolders::Mover::Result moved = mover->move(
                entry.frame.name, frameName(entry.frame.number - base, entry.frame.name));
            if (moved != RunFolders::Mover::Result::Moved) {
                // What moved stays with its index; the next start moves the rest.
                outcome.error = mover->error();
                return outcome;
            }
        }
        if (stopped())
            return outcome;
        keep(part.folder, run);
    }
    if (m_folders.frames(folder).empty())
        outcome.whole = remove(folder) && outcome.error.isEmpty();
    return outcome;
}

bool RunSplitter::remove(const QString& folder)
{
    // Text that is not to be kept is overwritten before its file goes, not only unlinked.
    if (m_forgetTextIn)
        m_forgetTextIn->forgetText(folder);
    qCInfo(lcRuns) << "removing" << folder << ", which holds no frame any more";
    return m_folders.removeFolder(folder);
}
