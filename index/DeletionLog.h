#pragma once

#include "index/RunCatalogue.h"

#include <vector>

class FileSystem;

// What the limits of the history deleted, kept in FrameStore::deletedRunsPath a line each
// (tab-separated: when, the run's name, frames, bytes, why, the limit), the newest kMaxEntries, so
// that lumetra --runs can tell it after the program that deleted them has ended.
class DeletionLog {
public:
    static constexpr int kMaxEntries = 100;

    explicit DeletionLog(FileSystem& files);

    bool add(const std::vector<DeletedRun>& deleted);
    // Oldest first.
    std::vector<DeletedRun> entries();

private:
    FileSystem& m_files;
};
