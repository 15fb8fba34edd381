#pragma once

#include "platform/FileFinder.h"
#include "platform/PathMapping.h"

#include <dirent.h>

// Finds files through the path mapping. A pattern search keeps its directory stream open,
// positioned after the match, as its search state until release() or the next search.
class LocalFileFinder : public FileFinder {
public:
    explicit LocalFileFinder(const PathMapping& paths);
    ~LocalFileFinder() override;
    LocalFileFinder(const LocalFileFinder&) = delete;
    LocalFileFinder& operator=(const LocalFileFinder&) = delete;

    QString findFirst(const QString& pattern) override;
    void release() override;
    bool holdsSearchState() const { return m_search != nullptr; }

private:
    const PathMapping& m_paths;
    DIR* m_search = nullptr;
};
