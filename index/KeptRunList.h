#pragma once

#include "index/RunCatalogue.h"

#include <QString>

#include <cstdint>
#include <vector>

class FileSystem;
class RunFolders;

// The kept runs in FrameStore::keptRunsDirectory, a folder each: frames numbered from 1, its index
// and a summary (frames, first and last capture time, disk space) in its hidden .lumetra folder.
// Listing reads: it writes nothing, so that it may run at every keystroke of a search.
class KeptRunList {
public:
    KeptRunList(FileSystem& files, RunFolders& folders);

    // The kept runs, newest first. A folder without a summary (copied there by hand, left by a
    // version that wrote none) is counted from its frames and index.
    std::vector<KeptRun> list();
    // The disk space that all kept runs may take together, from the file system's size.
    std::int64_t allowedBytes(const HistoryLimits& limits);

    bool writeSummary(const QString& runDirectory, const KeptRun& run);
    // Writes the summaries that folders lack, so that the next listing need not count them.
    void writeMissingSummaries();

    // The name of a kept run that begins at firstMs: the local date and time.
    static QString nameFor(qint64 firstMs);

private:
    // The kept runs' names and folders, as the names reach them.
    std::vector<std::pair<QString, QString>> folders();
    bool readSummary(const QString& runDirectory, KeptRun& run);
    KeptRun count(const QString& runDirectory);

    FileSystem& m_files;
    RunFolders& m_folders;
};
