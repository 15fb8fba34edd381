#include "platform/files/LocalFileSystem.h"

#include "platform/files/FileStatus.h"
#include "platform/files/ReplacingFile.h"

#include "platform/PlatformLog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDirectory = 0700;

const QString kTemporaryPrefix = QStringLiteral(".lumetra-");
const QString kTemporarySuffix = QStringLiteral(".tmp");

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
        at += written;
        size -= std::size_t(written);
    }
    return true;
}

// Waits for the lock through interruptions.
void lockFile(int fd, int operation)
{
    while (::flock(fd, operation) != 0 && errno == EINTR) { }
}

bool replaceAt(
    int directoryFd, const QString& name, const void* data, std::size_t size, bool durable)
{
    ReplacingFile file(directoryFd, QFile::encodeName(name), QFile::encodeName(kTemporaryPrefix),
        QFile::encodeName(kTemporarySuffix));
    if (file.descriptor() >= 0 && writeAll(file.descriptor(), data, size) && file.commit(durable))
        return true;
    // The caller reports errno.
    errno = file.error() != 0 ? file.error() : errno;
    return false;
}

// A plain regular file of one name, which a write in place changes and nothing else.
bool writableInPlace(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

} // namespace

LocalFileSystem::LocalFileSystem(const PathMapping& paths)
    : m_paths(paths)
{
}

LocalFileSystem::~LocalFileSystem() { waitForCleanUps(); }

void LocalFileSystem::waitForCleanUps()
{
    std::vector<std::thread> running;
    {
        const std::lock_guard<std::mutex> lock(m_clearedMutex);
        running.swap(m_cleanUps);
    }
    for (std::thread& cleanUp : running)
        cleanUp.join();
}

bool LocalFileSystem::makeDirectory(const QString& path)
{
    struct stat info;
    const PathMapping::Place place = m_paths.locate(path, &info);
    if (!place.directory.valid() || place.name.isEmpty()) {
        qCDebug(lcPlatform) << "cannot make" << path << ": its parent directory is missing";
        return false;
    }
    const QByteArray name = QFile::encodeName(place.name);
    if (!place.exists && ::mkdirat(place.directory.get(), name.constData(), kPrivateDirectory) == 0)
        return true;
    // It exists (perhaps made meanwhile): a directory, or a link to one, serves as it is.
    if (::fstatat(place.directory.get(), name.constData(), &info, 0) == 0 && S_ISDIR(info.st_mode))
        return true;
    qCDebug(lcPlatform) << "cannot make" << m_paths.localPath(path) << ":"
                        << (place.exists ? "something else is in the way" : std::strerror(errno));
    return false;
}

bool LocalFileSystem::writeFile(const QString& path, const QByteArray& bytes, Reserve reserve)
{
    struct stat info;
    const PathMapping::Place place = m_paths.locate(path, &info);
    if (!place.directory.valid() || place.name.isEmpty()) {
        qCDebug(lcPlatform) << "cannot write" << path << ": its directory is missing";
        return false;
    }
    const int directory = place.directory.get();
    const bool inPlace = !place.exists || writableInPlace(info) || S_ISDIR(info.st_mode);
    const std::int64_t growth
        = std::int64_t(bytes.size()) - (place.exists && inPlace ? std::int64_t(info.st_size) : 0);
    if (!mayAdd(directory, growth, reserve))
        return false;
    bool written = false;
    if (!inPlace) {
        written = replaceAt(directory, place.name, bytes.constData(), bytes.size(), false);
    } else {
        const FileDescriptor file(::openat(directory, QFile::encodeName(place.name).constData(),
            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile));
        if (!file.valid() && errno == ELOOP) {
            // A link put there meanwhile: replaced, never written through.
            written = replaceAt(directory, place.name, bytes.constData(), bytes.size(), false);
        } else if (file.valid() && ::fstat(file.get(), &info) == 0) {
            if (!writableInPlace(info)) {
                written = replaceAt(directory, place.name, bytes.constData(), bytes.size(), false);
            } else {
                if ((info.st_mode & 07777) != kPrivateFile)
                    ::fchmod(file.get(), kPrivateFile);
                lockFile(file.get(), LOCK_EX);
                written = writeAll(file.get(), bytes.constData(), bytes.size())
                    && ::ftruncate(file.get(), bytes.size()) == 0;
            }
        }
    }
    if (!written) {
        qCDebug(lcPlatform) << "cannot write" << m_paths.localPath(path) << ":"
                            << std::strerror(errno);
        return false;
    }
    return true;
}

bool LocalFileSystem::mayAdd(int directoryFd, std::int64_t bytesToAdd, Reserve reserve)
{
    if (reserve == Reserve::MayUse)
        return true;
    struct stat directory;
    return ::fstat(directoryFd, &directory) == 0
        && m_reserve.allows(directoryFd, directory, bytesToAdd);
}

bool LocalFileSystem::belowReserve(const QString& path)
{
    const PathMapping::Place place = m_paths.locate(path);
    struct stat directory;
    return place.directory.valid() && ::fstat(place.directory.get(), &directory) == 0
        && m_reserve.isAtReserve(place.directory.get(), directory);
}

QString LocalFileSystem::localPath(const QString& path)
{
    const PathMapping::Place place = m_paths.locate(path);
    if (!place.directory.valid())
        return {};
    // The directory as the kernel reached it, its symbolic links resolved.
    QString directory
        = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(place.directory.get()));
    if (directory.isEmpty())
        directory = PathMapping::split(m_paths.localPath(path)).directory;
    if (place.name.isEmpty())
        return directory;
    return (directory == QLatin1String("/") ? QString() : directory) + QLatin1Char('/')
        + place.name;
}

void LocalFileSystem::holdDirectories() { m_paths.holdDirectories(); }

void LocalFileSystem::releaseDirectories() { m_paths.releaseDirectories(); }

bool LocalFileSystem::replaceFile(
    const QString& path, const void* data, std::size_t size, Reserve reserve)
{
    const PathMapping::Place place = m_paths.locate(path);
    if (!place.directory.valid() || place.name.isEmpty()) {
        qCDebug(lcPlatform) << "cannot write" << path << ": its directory is missing";
        return false;
    }
    struct stat directory;
    if (::fstat(place.directory.get(), &directory) != 0)
        return false;
    removeLeftovers(place.directory.get(), directory);
    if (!mayAdd(place.directory.get(), std::int64_t(size), reserve))
        return false;
    if (!replaceAt(place.directory.get(), place.name, data, size, true)) {
        qCDebug(lcPlatform) << "cannot write" << m_paths.localPath(path) << ":"
                            << std::strerror(errno);
        return false;
    }
    return true;
}

bool LocalFileSystem::linkFile(const QString& existing, const QString& path)
{
    const PathMapping::Place from = m_paths.locate(existing);
    const PathMapping::Place to = m_paths.locate(path);
    if (!from.exists || !to.directory.valid() || to.name.isEmpty()) {
        qCDebug(lcPlatform) << "cannot link" << existing << "as" << path;
        return false;
    }
    struct stat directory;
    if (::fstat(to.directory.get(), &directory) != 0)
        return false;
    // Only a directory entry: a link is not held back by the reserve, so that a recording below
    // it still gives every tick a frame (the picture before it, held).
    removeLeftovers(to.directory.get(), directory);
    const QByteArray source = QFile::encodeName(from.name);
    const QByteArray target = QFile::encodeName(to.name);
    // A new name is linked straight in, which fails rather than replace what came meanwhile.
    if (!to.exists
        && ::linkat(
               from.directory.get(), source.constData(), to.directory.get(), target.constData(), 0)
            == 0)
        return true;
    const QByteArray temporary = to.exists || errno == EEXIST
        ? ReplacingFile::linkUnderTemporaryName(from.directory.get(), source.constData(), 0,
            to.directory.get(), QFile::encodeName(kTemporaryPrefix),
            QFile::encodeName(kTemporarySuffix))
        : QByteArray();
    if (temporary.isEmpty()) {
        qCDebug(lcPlatform) << "cannot link" << m_paths.localPath(existing) << ":"
                            << std::strerror(errno);
        return false;
    }
    const bool renamed = ::renameat(to.directory.get(), temporary.constData(), to.directory.get(),
                             target.constData())
        == 0;
    // A rename onto another name of the same file does nothing and leaves the temporary name.
    ::unlinkat(to.directory.get(), temporary.constData(), 0);
    return renamed;
}

bool LocalFileSystem::readFileInto(const QString& path, QByteArray& bytes, FileInfo* fileInfo)
{
    bytes.resize(0);
    const PathMapping::Place place = m_paths.locate(path);
    // Not blocking: a pipe under a frame's name must not hold the program.
    const FileDescriptor file(place.exists
            ? ::openat(place.directory.get(), QFile::encodeName(place.name).constData(),
                O_RDONLY | O_NONBLOCK | O_CLOEXEC)
            : -1);
    struct stat info;
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size > kMaxReadBytes) {
        qCDebug(lcPlatform) << "cannot read" << path;
        return false;
    }
    // A writer in place holds the exclusive lock until its write is whole.
    lockFile(file.get(), LOCK_SH);
    if (::fstat(file.get(), &info) != 0 || info.st_size > kMaxReadBytes)
        return false;
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got
            = ::read(file.get(), bytes.data() + done, std::size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    // A file that shrank while being read gives what it still held.
    bytes.resize(done);
    if (fileInfo)
        *fileInfo = fileInfoOf(info);
    return true;
}

std::optional<FileInfo> LocalFileSystem::fileInfo(const QString& path)
{
    struct stat info;
    const PathMapping::Place place = m_paths.locate(path, &info);
    // A symbolic link tells of what it reaches.
    if (!place.exists
        || (S_ISLNK(info.st_mode)
            && ::fstatat(place.directory.get(), QFile::encodeName(place.name).constData(), &info, 0)
                != 0))
        return std::nullopt;
    return fileInfoOf(info);
}

bool LocalFileSystem::exists(const QString& path) { return m_paths.locate(path).exists; }

void LocalFileSystem::removeLeftovers(int directoryFd, const struct stat& directory)
{
    {
        const std::lock_guard<std::mutex> lock(m_clearedMutex);
        if (!m_clearedDirectories.insert({ directory.st_dev, directory.st_ino }).second)
            return;
    }
    // ".lumetra-<pid>-<serial>.tmp" and the one name of older versions, ".lumetra-write.tmp"; a
    // running export's ".lumetra-video-*.part" has another suffix and stays. The writes that go on
    // meanwhile are safe from it: their temporaries are locked, and the clean-up takes only what
    // it can lock.
    FileDescriptor listed(::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed.valid())
        return;
    const std::lock_guard<std::mutex> lock(m_clearedMutex);
    m_cleanUps.emplace_back([directory = std::move(listed)] {
        ReplacingFile::removeLeftovers(directory.get(), QFile::encodeName(kTemporaryPrefix),
            QFile::encodeName(kTemporarySuffix));
    });
}
