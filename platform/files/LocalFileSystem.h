#pragma once

#include "platform/files/DiskReserve.h"
#include "platform/files/FileSystem.h"
#include "platform/files/PathMapping.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <set>
#include <utility>

#include <sys/types.h>

// The file operations on this machine's file system, through the path mapping. Every call works
// relative to the descriptor of the directory it resolved, so that a directory renamed meanwhile
// is never written through a stale path.
class LocalFileSystem : public FileSystem {
public:
    explicit LocalFileSystem(const PathMapping& paths);

    bool makeDirectory(const QString& path) override;
    // In place, under an exclusive lock that readers wait for; a file that is not a plain regular
    // file of one name (a symbolic link, a second hard link, a pipe) is replaced instead. The bytes
    // of the last write are kept (shared, not copied): bytes that share their storage are the same
    // bytes, so when the file is still as that write left it, nothing is written again.
    bool writeFile(const QString& path, const QByteArray& bytes) override;
    // Through a temporary file of its own in the same directory, unnamed where the file system
    // allows (O_TMPFILE), flushed to the disk and renamed into place. Before the first replace in a
    // directory, the temporary files that killed processes left there are removed.
    bool replaceFile(const QString& path, const void* data, std::size_t size) override;
    using FileSystem::readFileInto;
    bool linkFile(const QString& existing, const QString& path) override;
    bool readFileInto(const QString& path, QByteArray& bytes, FileInfo* info) override;
    std::optional<FileInfo> fileInfo(const QString& path) override;
    bool exists(const QString& path) override;

    // Names of the temporary files: ".lumetra-<pid>-<serial>.tmp".
    static bool isTemporaryName(const QString& name);

private:
    void removeLeftovers(int directoryFd, const struct stat& directory);
    bool writtenAlready(const QString& path, const QByteArray& bytes, const FileInfo& file);
    void rememberWrite(
        const QString& path, const QByteArray& bytes, int directoryFd, const QString& name);

    const PathMapping& m_paths;
    DiskReserve m_reserve;
    struct LastWrite {
        QString path;
        QByteArray bytes;
        FileInfo file;
    };
    std::mutex m_lastWriteMutex;
    LastWrite m_lastWrite;
    std::mutex m_clearedMutex;
    std::set<std::pair<dev_t, ino_t>> m_clearedDirectories;
};
