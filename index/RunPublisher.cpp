/*
 * Moves a run's folder into the kept runs' directory, by name where it can, by copy where it
 * cannot. publish makes that directory and writes the summary, then tries to rename the folder to
 * a name from its first capture time. Where the rename reports another disk, it copies into a
 * hidden making folder instead. The copy records its source path, follows the index to the new
 * files, is named, and the source is then removed. copiedAs and copySource read that recorded path
 * back, so a copy can be matched with the folder it came from.
 */
#include "index/RunPublisher.h"

#include "frames/FrameStore.h"
#include "index/HiddenFolders.h"
#include "index/KeptRunList.h"
#include "index/RunIndexFile.h"
#include "index/RunLog.h"
#include "index/RunParts.h"
#include "platform/files/FileSystem.h"
#include "platform/files/RunFolders.h"

#include <map>

namespace {

// Names are tried as the name alone, then with " (2)" up to " (1000)".
constexpr int kMaxNameSuffix = 1000;

// In a copy on its way to another disk: the folder it is copied from (a path text).
QString keptFromPath(const QString& runDirectory)
{
    return FrameStore::indexDirectoryOf(runDirectory) + QStringLiteral("\\kept-from");
}

// Keeps everything before the last backslash: "a\b\c" gives "a\b".
QString parentOf(const QString& pathText) { return pathText.section(QLatin1Char('\\'), 0, -2); }

} // namespace

RunPublisher::RunPublisher(
    FileSystem& files, RunFolders& folders, HiddenFolders& hidden, KeptRunList& list)
    : m_files(files)
    , m_folders(folders)
    , m_hidden(hidden)
    , m_list(list)
{
}

RunPublisher::Outcome RunPublisher::publish(
    const QString& folder, const KeptRun& summary, const std::function<bool()>& stop)
{
    if (!m_files.makeDirectory(FrameStore::keptRunsDirectory))
        return { {}, QStringLiteral("无法建立 ~/Ostrel/以前的录像") };
    // Written into the folder before it moves, so the summary travels with it on either route.
    if (!m_list.writeSummary(folder, summary))
        return { {}, QStringLiteral("无法写入这段录像的摘要") };
    std::optional<Outcome> named = name(parentOf(folder), folder, summary.firstMs);
    // Only OtherDisk makes name return nullopt, so copying is tried only where a rename cannot
    // reach the kept runs' disk; a taken name or a refusal ends here with its error.
    return named ? *named : copyAcross(folder, summary, stop);
}

std::optional<RunPublisher::Outcome> RunPublisher::name(
    const QString& parent, const QString& folder, qint64 firstMs)
{
    const std::unique_ptr<RunFolders::Mover> mover
        = m_folders.mover(parent, FrameStore::keptRunsDirectory);
    const QString name = KeptRunList::nameFor(firstMs);
    for (int suffix = 1; suffix <= kMaxNameSuffix; ++suffix) {
        // Suffix 1 uses the name alone; suffix 3 appends " (3)".
        const QString candidate = suffix == 1 ? name : name + QStringLiteral(" (%1)").arg(suffix);
        switch (mover->move(HiddenFolders::lastName(folder), candidate)) {
        case RunFolders::Mover::Result::Moved:
            m_folders.flush(FrameStore::keptRunsDirectory);
            qCInfo(lcRuns).noquote() << QStringLiteral("kept the run \"%1\"").arg(candidate);
            return Outcome { candidate, {} };
        // A taken name moves on to the next suffix.
        case RunFolders::Mover::Result::Taken:
            break;
        case RunFolders::Mover::Result::OtherDisk:
            return std::nullopt;
        case RunFolders::Mover::Result::Missing:
        case RunFolders::Mover::Result::Refused:
            return Outcome { {}, mover->error() };
        }
    }
    return Outcome { {}, QStringLiteral("以“%1”开头的名字都已被占用").arg(name) };
}

RunPublisher::Outcome RunPublisher::copyAcross(
    const QString& folder, const KeptRun& summary, const std::function<bool()>& stop)
{
    // Room for the whole run is checked before any folder is made.
    if (!m_folders.roomFor(FrameStore::keptRunsDirectory, summary.bytes))
        return { {},
            QStringLiteral("~/Ostrel/以前的录像 所在的磁盘放不下 %1 MB")
                .arg(double(summary.bytes) / 1e6, 0, 'f', 1) };
    const HiddenFolders::Made made
        = m_hidden.make(FrameStore::keptRunsDirectory, HiddenFolders::kMakingPrefix);
    if (made.folder.isEmpty())
        return { {}, made.error };
    // Said before anything is copied: a copy that a kill cuts short is known for one by the next
    // start, which removes it, since the folder it comes from is still whole.
    const QByteArray from = folder.toUtf8();
    QString error;
    if (!m_files.makeDirectory(FrameStore::indexDirectoryOf(made.folder))
        || !m_files.replaceFile(keptFromPath(made.folder), from.constData(),
            std::size_t(from.size()), Reserve::MayUse)) {
        error = QStringLiteral("无法写入 ~/Ostrel/以前的录像");
    } else if (m_folders.copyFolder(folder, made.folder, stop, error)) {
        // The index's rows describe the copies, so that the frames keep their capture times.
        std::map<QString, FileInfo> before;
        // Maps each source frame's file name to its file info, so each copy can be paired with its
        // original.
        for (const RunFolders::Frame& frame : m_folders.frames(folder))
            before[frame.name] = frame.info;
        const std::vector<RunFolders::Frame> copies = m_folders.frames(made.folder);
        std::vector<RunIndexFile::Moved> moved;
        for (const RunFolders::Frame& copy : copies)
            if (const auto original = before.find(copy.name); original != before.end())
                moved.push_back({ copy.number, original->second, copy.info });
        KeptRun copied = summary;
        // Counted from the copies themselves rather than taken from the source's summary.
        copied.bytes = RunParts::allocatedBytes(copies);
        if (!RunIndexFile(m_files).follow(made.folder, moved)
            || !m_list.writeSummary(made.folder, copied))
            error = QStringLiteral("无法写入副本的索引");
        else if (Outcome named = name(FrameStore::keptRunsDirectory, made.folder, summary.firstMs)
                                     .value_or(Outcome { {}, QStringLiteral("无法给副本命名") });
                 !named.name.isEmpty()) {
            // On the other disk, named: the folder here goes.
            if (!m_folders.removeFolder(folder))
                qCInfo(lcRuns) << "could not remove" << folder << "after copying it";
            qCInfo(lcRuns).noquote()
                << QStringLiteral("the run \"%1\" was copied to the other disk of the kept runs")
                       .arg(named.name);
            named.copied = true;
            return named;
        } else {
            error = named.error;
        }
    }
    qCInfo(lcRuns) << "cannot copy" << folder << "to the kept runs' disk:" << error;
    // On any failure the partial copy is removed and the source folder is left in place.
    m_folders.removeFolder(made.folder);
    return { {}, error };
}

QString RunPublisher::copiedAs(const QString& folder)
{
    // Returns the kept run whose recorded source equals folder, or an empty name where none does.
    for (const QString& name : m_folders.folders(FrameStore::keptRunsDirectory))
        if (FrameStore::isKeptRunName(name)
            && QString::fromUtf8(m_files.readFile(keptFromPath(FrameStore::runDirectory(name))))
                == folder)
            return name;
    return {};
}

QString RunPublisher::copySource(const QString& copy)
{
    return QString::fromUtf8(m_files.readFile(keptFromPath(copy)));
}
