#include "platform/files/LocalInstanceLock.h"

#include "platform/PlatformLog.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFile = 0600;

// flock through interruptions; true once the lock is held, else errno tells why.
bool lockFile(int fd, int operation)
{
    int result = 0;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

LocalInstanceLock::LocalInstanceLock(const QString& homeDirectory, QString folder, QString lockPath)
    : m_paths(homeDirectory)
    , m_folder(std::move(folder))
    , m_lockPath(std::move(lockPath))
{
}

InstanceLock::Outcome LocalInstanceLock::take()
{
    if (m_lock.valid())
        return Outcome::Taken;
    // The folder, and those below it down to the lock file's.
    QString folder = m_folder;
    bool made = m_files.makeDirectory(folder);
    const QString lockFolder = m_lockPath.left(m_lockPath.lastIndexOf(QLatin1Char('\\')));
    for (const QString& name :
        lockFolder.mid(m_folder.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        folder += QLatin1Char('\\') + name;
        made = made && m_files.makeDirectory(folder);
    }
    if (const std::optional<FileInfo> info = m_files.fileInfo(m_folder))
        m_folderKey = QStringLiteral("%1-%2").arg(info->device).arg(info->inode);
    const PathMapping::Place place = m_paths.locate(m_lockPath);
    if (!made || !place.directory.valid()) {
        qCDebug(lcPlatform) << "no lock on" << m_folder << ": its folder cannot be made";
        return Outcome::Unavailable;
    }
    const QByteArray name = QFile::encodeName(place.name);
    FileDescriptor file = openLockFile(place.directory.get(), name);
    if (!file.valid()) {
        qCDebug(lcPlatform) << "no lock on" << m_folder << ": cannot open"
                            << m_paths.localPath(m_lockPath) << ":" << std::strerror(errno);
        return Outcome::Unavailable;
    }
    if (!lockFile(file.get(), LOCK_EX | LOCK_NB)) {
        if (errno == EWOULDBLOCK)
            return Outcome::Held;
        qCDebug(lcPlatform) << "no lock on" << m_folder << ":" << std::strerror(errno);
        return Outcome::Unavailable;
    }
    m_lock = std::move(file);
    return Outcome::Taken;
}

void LocalInstanceLock::release() { m_lock = FileDescriptor(); }

FileDescriptor LocalInstanceLock::openLockFile(int directoryFd, const QByteArray& name) const
{
    // Twice at most: a link found the first time is replaced, and the second time finds the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Open for writing, though nothing is ever written (nor truncated): flock on NFS, where a
        // second computer may share the folder, is a byte-range lock that needs it. O_NONBLOCK: a
        // pipe under the name does not hold up the start (and is refused below).
        FileDescriptor file(::openat(directoryFd, name.constData(),
            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile));
        if (!file.valid()) {
            if (errno != ELOOP)
                return {};
            removeLink(directoryFd, name);
            continue;
        }
        struct stat info;
        if (::fstat(file.get(), &info) != 0)
            return {};
        if (!S_ISREG(info.st_mode)) {
            errno = EINVAL;
            return {};
        }
        return file;
    }
    errno = ELOOP;
    return {};
}

void LocalInstanceLock::removeLink(int directoryFd, const QByteArray& name)
{
    // While a link has the name, no start can make the file there (O_NOFOLLOW), so only another
    // start removing the link could remove the file that a third made meanwhile: the folder's own
    // lock lets one at a time look and remove.
    const FileDescriptor folder(::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || !lockFile(folder.get(), LOCK_EX))
        return;
    struct stat info;
    if (::fstatat(directoryFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(info.st_mode))
        ::unlinkat(directoryFd, name.constData(), 0);
}
