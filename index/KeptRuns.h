#pragma once

#include "index/RunCatalogue.h"
#include "platform/files/RunFolders.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class FileSystem;

// The kept runs in FrameStore::keptRunsDirectory: a folder each, frames numbered from 1, its index
// and a summary (frames, first and last capture time, disk space) in its hidden .lumetra folder.
// While a run is being kept it is in a hidden folder (".keeping-…"); a kept run takes its name
// when it is whole, so the folders that are listed are always whole.
class KeptRuns {
public:
    KeptRuns(FileSystem& files, RunFolders& folders);

    // The kept runs, newest first. A folder without a summary (copied there by hand, left by a
    // version that wrote none) is counted, and its summary written.
    std::vector<KeptRun> list();
    // The disk space that all kept runs may take together, from the file system's size.
    std::int64_t allowedBytes(const HistoryLimits& limits);

    // Deletes kept runs past the limits, whole and oldest first: those that ended more than
    // keepDays ago, then while all together take more than allowedBytes. Each deletion is logged.
    // Returns the names deleted.
    QStringList enforce(const HistoryLimits& limits, qint64 nowMs);

    // Makes the frames in the hidden folder staging (a path text) kept runs: split where the
    // numbers or the capture times do not follow on (runs that overwrote each other before runs
    // were kept), each part renumbered from 1 with its index and summary, named by its first
    // frame's capture time. The caller holds the folder's lock. stop is asked between steps (each
    // frame moved, the summary, the naming); what is left is finished by the next call on it.
    void finish(const QString& staging, const std::function<bool()>& stop = {});
    // Finishes the hidden folders that no one is at work in (a keeper that was killed).
    void recover(const std::function<bool()>& stop = {});

    // The name of a kept run that begins at firstMs: the local date and time.
    static QString nameFor(qint64 firstMs);
    static inline const QString kHiddenPrefix = QStringLiteral(".keeping-");
    static inline const QString kMakingPrefix = QStringLiteral(".making-");

    // A name for a hidden folder that nothing has (a path text whose name begins with
    // kHiddenPrefix).
    static QString newHiddenFolder();
    // Makes a hidden folder, locked: null when it cannot be made.
    std::unique_ptr<RunFolders::Lock> makeLockedFolder(const QString& folder);

private:
    QString publish(const QString& folder, qint64 firstMs);
    bool writeSummary(const QString& runDirectory, const KeptRun& run);
    bool readSummary(const QString& runDirectory, KeptRun& run);
    KeptRun count(const QString& runDirectory);

    FileSystem& m_files;
    RunFolders& m_folders;
};
