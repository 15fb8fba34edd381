#pragma once

#include "platform/files/FileFinder.h"
#include "platform/files/PathMapping.h"

#include <QString>

#include <dirent.h>

// Finds files through the path mapping. Its search state is the open directory of the last search,
// which the next search in the same directory reuses (a probe of 100,000 frames looks the
// directory up once), and for a pattern the directory listing positioned after the match. Both
// stay open until release().
class LocalFileFinder : public FileFinder {
public:
    explicit LocalFileFinder(const PathMapping& paths);
    ~LocalFileFinder() override;
    LocalFileFinder(const LocalFileFinder&) = delete;
    LocalFileFinder& operator=(const LocalFileFinder&) = delete;

    QString findFirst(const QString& pattern) override;
    void release() override;
    bool holdsSearchState() const { return m_directory.valid() || m_listing != nullptr; }

private:
    // Opens the directory of a search, or keeps the one already open; false when it is missing.
    bool openDirectory(const QString& localDirectory);
    void closeListing();

    const PathMapping& m_paths;
    QString m_directoryPath; // local, as written
    SharedDirectory m_directory;
    DIR* m_listing = nullptr;
};
