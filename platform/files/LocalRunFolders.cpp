#include "platform/files/LocalRunFolders.h"

#include "platform/PlatformLog.h"
#include "platform/files/CaseInsensitivePath.h"
#include "platform/files/DiskReserve.h"
#include "platform/files/FileStatus.h"
#include "platform/files/FolderCopy.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Calls fn(name, d_type) for every entry of the directory open at fd but "." and "..".
template <typename Fn> void forEachEntry(int fd, Fn fn)
{
    DIR* listing = CaseInsensitivePath::openListing(fd);
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        fn(name, entry->d_type);
    }
    ::closedir(listing);
}

class LocalMover : public RunFolders::Mover {
public:
    LocalMover(FileDescriptor from, FileDescriptor to)
        : m_from(std::move(from))
        , m_to(std::move(to))
    {
    }
    bool valid() const override { return m_from.valid() && m_to.valid(); }
    QString error() const override { return m_error; }

    Result move(const QString& name, const QString& toName) override
    {
        if (!valid()) {
            m_error = QStringLiteral("文件夹不存在");
            return Result::Refused;
        }
        const QByteArray source = QFile::encodeName(name);
        const QByteArray target = QFile::encodeName(toName);
        if (::renameat2(
                m_from.get(), source.constData(), m_to.get(), target.constData(), RENAME_NOREPLACE)
            == 0)
            return Result::Moved;
        // A file system without the no-replace rename: a look first (only this program moves
        // into the folders it moves to).
        if (errno == EINVAL) {
            struct stat info;
            if (::fstatat(m_to.get(), target.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                errno = EEXIST;
            else if (::renameat(m_from.get(), source.constData(), m_to.get(), target.constData())
                == 0)
                return Result::Moved;
        }
        const int error = errno;
        m_error = QString::fromLocal8Bit(std::strerror(error));
        switch (error) {
        case ENOENT:
            return Result::Missing;
        case EEXIST:
        case ENOTEMPTY:
            return Result::Taken;
        case EXDEV:
            return Result::OtherDisk;
        default:
            qCDebug(lcPlatform) << "cannot move" << name << "to" << toName << ":" << m_error;
            return Result::Refused;
        }
    }

private:
    FileDescriptor m_from;
    FileDescriptor m_to;
    QString m_error;
};

class LocalLock : public RunFolders::Lock {
public:
    explicit LocalLock(FileDescriptor folder)
        : m_folder(std::move(folder))
    {
    }

private:
    FileDescriptor m_folder; // the lock goes with the descriptor
};

// Removes everything in the directory open at fd, following no symbolic link.
bool removeContents(int fd)
{
    bool removed = true;
    std::vector<QByteArray> directories;
    forEachEntry(fd, [&](const char* name, unsigned char type) {
        if (type == DT_DIR) {
            directories.emplace_back(name);
            return;
        }
        if (::unlinkat(fd, name, 0) == 0)
            return;
        if (errno == EISDIR)
            directories.emplace_back(name);
        else
            removed = false;
    });
    for (const QByteArray& name : directories) {
        const int child
            = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            removed = removeContents(child) && removed;
            ::close(child);
        }
        if (::unlinkat(fd, name.constData(), AT_REMOVEDIR) != 0)
            removed = false;
    }
    return removed;
}

} // namespace

LocalRunFolders::LocalRunFolders(const PathMapping& paths)
    : m_paths(paths)
{
}

qint32 LocalRunFolders::frameNumber(const QString& name)
{
    static const QString kPrefix = QStringLiteral("截图");
    if (!name.startsWith(kPrefix) || name.size() < kPrefix.size() + 5
        || !name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
        return 0;
    const QStringView digits
        = QStringView(name).mid(kPrefix.size(), name.size() - kPrefix.size() - 4);
    // Plain decimal digits, as the frame names are written: "截图007.jpg" is no frame.
    if (digits.front() == QLatin1Char('0') || digits.size() > 10)
        return 0;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    const qint64 number = digits.toLongLong();
    return number > 0 && number <= 0x7fffffff ? qint32(number) : 0;
}

FileDescriptor LocalRunFolders::openFolder(const QString& folder) const
{
    const PathMapping::Place place = m_paths.locate(folder);
    if (!place.directory.valid() || !place.exists)
        return {};
    return FileDescriptor(::openat(place.directory.get(), QFile::encodeName(place.name).constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::vector<RunFolders::Frame> LocalRunFolders::frames(const QString& folder)
{
    std::vector<Frame> found;
    const FileDescriptor fd = openFolder(folder);
    if (!fd.valid())
        return found;
    forEachEntry(fd.get(), [&](const char* rawName, unsigned char type) {
        if (type != DT_REG && type != DT_UNKNOWN)
            return;
        const QString name = QFile::decodeName(rawName);
        const qint32 number = frameNumber(name);
        struct stat info;
        if (number == 0 || ::fstatat(fd.get(), rawName, &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode))
            return;
        found.push_back({ number, name, fileInfoOf(info), std::int64_t(info.st_blocks) * 512 });
    });
    std::sort(found.begin(), found.end(), [](const Frame& a, const Frame& b) {
        return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
    return found;
}

QStringList LocalRunFolders::folders(const QString& folder)
{
    QStringList found;
    const FileDescriptor fd = openFolder(folder);
    if (!fd.valid())
        return found;
    forEachEntry(fd.get(), [&](const char* name, unsigned char type) {
        struct stat info;
        if (type == DT_DIR
            || (type == DT_UNKNOWN && ::fstatat(fd.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(info.st_mode)))
            found.append(QFile::decodeName(name));
    });
    return found;
}

std::unique_ptr<RunFolders::Mover> LocalRunFolders::mover(
    const QString& folder, const QString& toFolder)
{
    return std::make_unique<LocalMover>(openFolder(folder), openFolder(toFolder));
}

std::unique_ptr<RunFolders::Lock> LocalRunFolders::lock(const QString& folder)
{
    return lockFolder(folder, LOCK_EX);
}

std::unique_ptr<RunFolders::Lock> LocalRunFolders::share(const QString& folder)
{
    return lockFolder(folder, LOCK_SH);
}

std::unique_ptr<RunFolders::Lock> LocalRunFolders::lockFolder(const QString& folder, int kind)
{
    FileDescriptor fd = openFolder(folder);
    if (!fd.valid())
        return nullptr;
    while (::flock(fd.get(), kind | LOCK_NB) != 0) {
        if (errno != EINTR)
            return nullptr;
    }
    return std::make_unique<LocalLock>(std::move(fd));
}

bool LocalRunFolders::copyFolder(const QString& folder, const QString& toFolder,
    const std::function<bool()>& stop, QString& error)
{
    const FileDescriptor from = openFolder(folder);
    const FileDescriptor to = openFolder(toFolder);
    if (!from.valid() || !to.valid()) {
        error = QStringLiteral("文件夹不存在");
        return false;
    }
    return FolderCopy::copyContents(from.get(), to.get(), stop, error);
}

bool LocalRunFolders::flush(const QString& folder)
{
    const FileDescriptor fd = openFolder(folder);
    return fd.valid() && ::fsync(fd.get()) == 0;
}

bool LocalRunFolders::removeFolder(const QString& folder)
{
    const PathMapping::Place place = m_paths.locate(folder);
    if (!place.directory.valid() || !place.exists)
        return false;
    const QByteArray name = QFile::encodeName(place.name);
    const int parent = place.directory.get();
    // A symbolic link where the folder was: the link goes, what it points to stays.
    if (::unlinkat(parent, name.constData(), 0) == 0)
        return true;
    const FileDescriptor fd(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return false;
    const bool removed = removeContents(fd.get());
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0) {
        qCDebug(lcPlatform) << "cannot remove" << folder << ":" << std::strerror(errno);
        return false;
    }
    return removed;
}

std::int64_t LocalRunFolders::fileSystemBytes(const QString& folder)
{
    const FileDescriptor fd = openFolder(folder);
    struct statvfs space;
    if (!fd.valid() || ::fstatvfs(fd.get(), &space) != 0)
        return 0;
    return std::int64_t(space.f_blocks) * std::int64_t(space.f_frsize);
}

bool LocalRunFolders::roomFor(const QString& folder, std::int64_t bytes)
{
    const FileDescriptor fd = openFolder(folder);
    struct statvfs space;
    if (!fd.valid() || ::fstatvfs(fd.get(), &space) != 0 || space.f_blocks == 0)
        return true;
    const std::int64_t total = std::int64_t(space.f_blocks) * std::int64_t(space.f_frsize);
    const std::int64_t free = std::int64_t(space.f_bavail) * std::int64_t(space.f_frsize);
    return free - bytes >= DiskReserve::reserveFor(total);
}
