#include "platform/files/ReplacingFile.h"

#include "platform/files/FileDescriptor.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr mode_t kPrivateFile = 0600;

// An unnamed file gets its name at the end through /proc/self/fd; without /proc it could not.
bool canNameUnnamedFiles()
{
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    return procMounted;
}

// The writer's lock on a file it has just made. False only when another process holds one
// already: a clearing that found the file before the lock (where a file system keeps no mode
// 0000) and is removing it. A file system that has no locks refuses them to the clearing too,
// which then leaves the file alone.
bool lockAsWriter(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// Removes the temporary file under name unless a writer may still hold it.
void removeIfLeftOver(int directoryFd, const char* name)
{
    // Not blocking: a pipe under the name must not hold the clearing.
    const FileDescriptor file(
        ::openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)
        || (opened.st_mode & 07777) == 0 || opened.st_nlink != 1)
        return;
    // Shared: a writer's exclusive lock refuses it all the same, and NFS, which makes flock a
    // POSIX lock of the whole file, gives an exclusive one only to a file open for writing.
    if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0)
        return;
    // The name may lead to another file by now (this one removed meanwhile, and made anew).
    struct stat named;
    if (::fstatat(directoryFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        ::unlinkat(directoryFd, name, 0);
}

} // namespace

QByteArray ReplacingFile::temporaryName(const QByteArray& prefix, const QByteArray& suffix)
{
    static std::atomic<unsigned> serial { 0 };
    return prefix + QByteArray::number(::getpid()) + '-' + QByteArray::number(++serial) + suffix;
}

QByteArray ReplacingFile::linkUnderTemporaryName(int fromDirectory, const char* from, int flags,
    int directory, const QByteArray& prefix, const QByteArray& suffix)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        QByteArray name = temporaryName(prefix, suffix);
        if (::linkat(fromDirectory, from, directory, name.constData(), flags) == 0)
            return name;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

bool ReplacingFile::isTemporaryName(
    const QByteArray& name, const QByteArray& prefix, const QByteArray& suffix)
{
    return name.size() >= prefix.size() + suffix.size() && name.startsWith(prefix)
        && name.endsWith(suffix);
}

void ReplacingFile::removeLeftovers(
    int directoryFd, const QByteArray& prefix, const QByteArray& suffix)
{
    // A descriptor of its own for the listing: directoryFd may be one of O_PATH, which reads none.
    const int listingFd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const opened = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (!opened) {
        if (listingFd >= 0)
            ::close(listingFd);
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opened, &::closedir);
    while (const dirent* entry = ::readdir(listing.get())) {
        const QByteArray name
            = QByteArray::fromRawData(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)
            && isTemporaryName(name, prefix, suffix))
            removeIfLeftOver(directoryFd, entry->d_name);
    }
}

ReplacingFile::ReplacingFile(
    int directoryFd, QByteArray name, QByteArray temporaryPrefix, QByteArray temporarySuffix)
    : m_directory(directoryFd)
    , m_name(std::move(name))
    , m_prefix(std::move(temporaryPrefix))
    , m_suffix(std::move(temporarySuffix))
{
    if (canNameUnnamedFiles()) {
        m_file = ::openat(m_directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFile);
        if (m_file < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            fail();
            return;
        }
    }
    // Locked before it has a name, so that the name always leads to a locked file.
    if (m_file >= 0)
        lockAsWriter(m_file);
    else if (!createNamed())
        return;
    // Whatever the umask took away, the owner reads and writes it; nobody else does. A named file
    // is opened to its owner only now that it is locked.
    ::fchmod(m_file, kPrivateFile);
}

ReplacingFile::~ReplacingFile()
{
    // The name goes before the lock does.
    if (!m_committed && !m_temporaryName.isEmpty())
        ::unlinkat(m_directory, m_temporaryName.constData(), 0);
    if (m_file >= 0)
        ::close(m_file);
}

void ReplacingFile::fail()
{
    if (m_error == 0)
        m_error = errno;
}

bool ReplacingFile::createNamed()
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        QByteArray name = temporaryName(m_prefix, m_suffix);
        // Mode 0000 until locked: a clearing leaves such a file to the writer setting it up.
        const int file = ::openat(
            m_directory, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
        if (file < 0 && errno != EEXIST)
            break;
        if (file >= 0 && lockAsWriter(file)) {
            m_file = file;
            m_temporaryName = std::move(name);
            return true;
        }
        if (file >= 0)
            ::close(file); // the clearing that holds it removes it
    }
    fail();
    return false;
}

bool ReplacingFile::commit(bool durable)
{
    if (m_file < 0)
        return false;
    if (durable && ::fdatasync(m_file) != 0) {
        fail();
        return false;
    }
    if (m_temporaryName.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_file);
        m_temporaryName = linkUnderTemporaryName(
            AT_FDCWD, self.constData(), AT_SYMLINK_FOLLOW, m_directory, m_prefix, m_suffix);
        if (m_temporaryName.isEmpty()) {
            fail();
            return false;
        }
    }
    if (::renameat(m_directory, m_temporaryName.constData(), m_directory, m_name.constData())
        != 0) {
        fail();
        return false;
    }
    m_committed = true;
    // No temporary any more: readers of the name, which take a shared lock, need not wait.
    ::flock(m_file, LOCK_UN);
    return true;
}
