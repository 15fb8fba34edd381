#pragma once

#include "platform/files/DiskReserve.h"
#include "platform/files/FileSystem.h"
#include "platform/files/PathMapping.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

// The file operations on this machine's file system, through the path mapping. Every call works
// relative to the descriptor of the directory it resolved, so that a directory renamed meanwhile
// is never written through a stale path.
class LocalFileSystem : public FileSystem {
public:
    explicit LocalFileSystem(const PathMapping& paths);
    // Waits for the clean-ups of temporary files still under way.
    ~LocalFileSystem() override;
    LocalFileSystem(const LocalFileSystem&) = delete;
    LocalFileSystem& operator=(const LocalFileSystem&) = delete;

    bool makeDirectory(const QString& path) override;
    // In place, under an exclusive lock that readers wait for; a file that is not a plain regular
    // file of one name (a symbolic link, a second hard link, a pipe) is replaced instead.
    using FileSystem::writeFile;
    bool writeFile(const QString& path, const QByteArray& bytes, Reserve reserve) override;
    // Through a temporary file of its own in the same directory, unnamed where the file system
    // allows (O_TMPFILE), flushed to the disk and renamed into place. Before the first replace or
    // link in a directory, the temporary files that killed processes left there are removed: those
    // that no writer holds locked any more (ReplacingFile::removeLeftovers), on a thread of its
    // own, so that the first frame does not wait while a folder of 100,000 frames is listed.
    using FileSystem::replaceFile;
    bool replaceFile(
        const QString& path, const void* data, std::size_t size, Reserve reserve) override;
    using FileSystem::readFileInto;
    bool linkFile(const QString& existing, const QString& path) override;
    bool belowReserve(const QString& path) override;
    QString localPath(const QString& path) override;
    void holdDirectories() override;
    void releaseDirectories() override;
    bool readFileInto(const QString& path, QByteArray& bytes, FileInfo* info) override;
    std::optional<FileInfo> fileInfo(const QString& path) override;
    bool exists(const QString& path) override;

    // Waits until the clean-ups started so far are done.
    void waitForCleanUps();

private:
    void removeLeftovers(int directoryFd, const struct stat& directory);
    // Whether bytesToAdd new bytes may go to the directory open at directoryFd.
    bool mayAdd(int directoryFd, std::int64_t bytesToAdd, Reserve reserve);

    const PathMapping& m_paths;
    DiskReserve m_reserve;
    std::mutex m_clearedMutex;
    std::set<std::pair<dev_t, ino_t>> m_clearedDirectories;
    std::vector<std::thread> m_cleanUps; // under m_clearedMutex
};
