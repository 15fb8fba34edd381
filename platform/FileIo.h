#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <dirent.h>

// Owns a file descriptor and closes it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool valid() const { return m_fd >= 0; }
    int get() const { return m_fd; }

private:
    int m_fd;
};

namespace FileIo {

// Writes every byte, going on after short writes and interruptions.
bool writeAll(int fd, const void* data, std::size_t size);
// Reads a whole regular file at a local path into bytes, reusing its capacity; false, with bytes
// left empty, for what cannot be opened, is not a regular file or is larger than maxBytes.
bool readAll(const QString& localPath, QByteArray& bytes, qint64 maxBytes = -1);
// Replaces the file at a local path so that it is either complete or untouched: the bytes go to a
// temporary file in the same directory, flushed to the disk, then renamed into place. A process
// killed midway leaves at most that temporary file, whose name no frame pattern matches and which
// the next write reuses.
bool writeAtomically(const QString& localPath, const void* data, std::size_t size);

// A listing of the directory open at directoryFd, on a descriptor of its own, so that directoryFd
// stays open and is not moved; null when it cannot be read. Closed with closedir.
DIR* openListing(int directoryFd);

// Name of that temporary file inside the target's directory.
inline constexpr char kTemporaryName[] = ".lumetra-write.tmp";

} // namespace FileIo
