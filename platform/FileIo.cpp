/*
 * Low-level descriptor I/O shared by the file classes: a write loop for whole buffers, a bounded
 * read of a whole file, a replace-by-rename write built on that loop, and a directory listing
 * opened beside a descriptor that stays in use. FileDescriptor closes what these functions open on
 * every return path.
 */
#include "platform/FileIo.h"

#include "platform/PlatformLog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace FileIo {

bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, at, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write moves on by what was taken: with size 10 and 4 written, the next call
        // starts 4 bytes in and asks for 6.
        at += written;
        size -= std::size_t(written);
    }
    return true;
}

bool readAll(const QString& localPath, QByteArray& bytes, qint64 maxBytes)
{
    bytes.resize(0);
    const FileDescriptor file(
        ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || (maxBytes >= 0 && info.st_size > maxBytes))
        return false;
    // Only st_size bytes are read, so a file that grows during the read is cut at the size it had
    // when it was opened.
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got
            = ::read(file.get(), bytes.data() + done, std::size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file; any other error ends the read too, and the bytes read so
        // far are kept with true returned.
        if (got <= 0)
            break;
        done += got;
    }
    // A file that shrank while being read gives what it still held.
    bytes.resize(done);
    return true;
}

bool writeAtomically(const QString& localPath, const void* data, std::size_t size)
{
    const qsizetype slash = localPath.lastIndexOf(QLatin1Char('/'));
    // "/h/x.jpg" gives "/h/.lumetra-write.tmp"; with no slash, slash is -1 and the bare name lands
    // in the working directory. Keeping the temporary in the target's directory keeps the rename
    // on one file system.
    const QString temporary = localPath.left(slash + 1) + QLatin1String(kTemporaryName);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    bool written = false;
    {
        const FileDescriptor file(
            ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        // Flushed before the rename: otherwise a power cut can leave the new name on an empty file.
        written = file.valid() && writeAll(file.get(), data, size) && ::fdatasync(file.get()) == 0;
    }
    if (!written
        || ::rename(temporaryName.constData(), QFile::encodeName(localPath).constData()) != 0) {
        qCDebug(lcPlatform) << "cannot write" << localPath << ":" << std::strerror(errno);
        ::unlink(temporaryName.constData());
        return false;
    }
    return true;
}

DIR* openListing(int directoryFd)
{
    // fdopendir takes over its descriptor and moves its offset, so a fresh descriptor for "."
    // leaves directoryFd untouched for later openat and fstatat calls.
    const int fd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* listing = ::fdopendir(fd);
    if (!listing)
        ::close(fd);
    return listing;
}

} // namespace FileIo
