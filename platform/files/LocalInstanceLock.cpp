#include "platform/files/LocalInstanceLock.h"

#include "platform/PlatformLog.h"

#include <QDir>
#include <QFile>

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
constexpr mode_t kPrivateFolder = 0700;

// flock through interruptions; true once the lock is held, else errno tells why.
bool lockFile(int fd, int operation)
{
    int result = 0;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// A folder of this user's alone: no link, the user's, no access for anyone else.
bool privateFolder(const QByteArray& path)
{
    struct stat info { };
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

LocalInstanceLock::LocalInstanceLock(
    const QString& homeDirectory, QString folder, QString privateFolder)
    : m_paths(homeDirectory)
    , m_folder(std::move(folder))
    , m_privateFolder(std::move(privateFolder))
{
}

QString LocalInstanceLock::runtimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && privateFolder(runtime))
        return QFile::decodeName(runtime);
    const QByteArray own
        = QFile::encodeName(QDir::tempPath() + QStringLiteral("/lumetra-%1").arg(::getuid()));
    // Made here, or found made by an earlier start: either way checked before use.
    ::mkdir(own.constData(), kPrivateFolder);
    if (privateFolder(own))
        return QFile::decodeName(own);
    qCDebug(lcPlatform) << "no folder of the user's own for the program's lock";
    return {};
}

QString LocalInstanceLock::socketPath() const
{
    return m_name.isEmpty() ? QString() : m_privateFolder + QLatin1Char('/') + m_name;
}

QString LocalInstanceLock::lockPath() const
{
    return m_name.isEmpty() ? QString() : socketPath() + QStringLiteral(".lock");
}

InstanceLock::Outcome LocalInstanceLock::take()
{
    if (m_lock.valid())
        return Outcome::Taken;
    const bool made = m_files.makeDirectory(m_folder);
    const std::optional<FileInfo> folder = m_files.fileInfo(m_folder);
    if (!made || !folder || m_privateFolder.isEmpty()) {
        qCDebug(lcPlatform) << "no lock on" << m_folder
                            << ": it cannot be made, or no private folder";
        return Outcome::Unavailable;
    }
    m_name
        = QStringLiteral("lumetra-%1-%2-%3").arg(::getuid()).arg(folder->device).arg(folder->inode);
    const FileDescriptor privateFolder(
        ::open(QFile::encodeName(m_privateFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileDescriptor file = privateFolder.valid()
        ? openLockFile(privateFolder.get(), QFile::encodeName(m_name + QStringLiteral(".lock")))
        : FileDescriptor();
    if (!file.valid()) {
        qCDebug(lcPlatform) << "no lock on" << m_folder << ": cannot open" << lockPath() << ":"
                            << std::strerror(errno);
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

FileDescriptor LocalInstanceLock::openLockFile(int folderFd, const QByteArray& name)
{
    // Twice at most: a link found the first time is replaced, and the second time finds the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Read-only: nothing is ever written. O_NONBLOCK: a pipe under the name does not hold up
        // the start (and is refused below).
        FileDescriptor file(::openat(folderFd, name.constData(),
            O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile));
        if (!file.valid()) {
            if (errno != ELOOP)
                return {};
            removeLink(folderFd, name);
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

void LocalInstanceLock::removeLink(int folderFd, const QByteArray& name)
{
    // While a link has the name, no start can make the file there (O_NOFOLLOW), so only another
    // start removing the link could remove the file that a third made meanwhile: the folder's own
    // lock lets one at a time look and remove.
    if (!lockFile(folderFd, LOCK_EX))
        return;
    struct stat info;
    if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(info.st_mode))
        ::unlinkat(folderFd, name.constData(), 0);
    lockFile(folderFd, LOCK_UN);
}
