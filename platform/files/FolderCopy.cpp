#include "platform/files/FolderCopy.h"

#include "platform/files/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDirectory = 0700;

struct Entry {
    QByteArray name;
    struct stat info;
};

// The entries of the folder open at fd but "." and "..", with what lstat says of them.
bool listEntries(int fd, std::vector<Entry>& entries)
{
    const int listingFd = ::dup(fd);
    DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (!listing) {
        if (listingFd >= 0)
            ::close(listingFd);
        return false;
    }
    ::rewinddir(listing);
    bool listed = true;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        Entry found { entry->d_name, {} };
        if (::fstatat(fd, entry->d_name, &found.info, AT_SYMLINK_NOFOLLOW) != 0) {
            listed = false;
            break;
        }
        entries.push_back(std::move(found));
    }
    ::closedir(listing);
    return listed;
}

bool copyBytes(int from, int to)
{
    // The kernel copies where it can (copy_file_range also between file systems since Linux 5.3);
    // otherwise through a buffer.
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t at = 0; at < got;) {
            const ssize_t written = ::write(to, buffer + at, std::size_t(got - at));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            at += written;
        }
    }
}

bool copyFile(int fromFolder, int toFolder, const Entry& entry)
{
    const FileDescriptor from(
        ::openat(fromFolder, entry.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid())
        return false;
    // O_EXCL: never through a link, never over something there.
    const FileDescriptor to(::openat(toFolder, entry.name.constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
    if (!to.valid())
        return false;
    const timespec times[2] = { entry.info.st_atim, entry.info.st_mtim };
    return copyBytes(from.get(), to.get()) && ::fsync(to.get()) == 0
        && ::futimens(to.get(), times) == 0;
}

class Copier {
public:
    Copier(const std::function<bool()>& stop, QString& error)
        : m_stop(stop)
        , m_error(error)
    {
    }

    bool copyFolder(int fromFd, int toFd)
    {
        std::vector<Entry> entries;
        if (!listEntries(fromFd, entries))
            return fail("无法列出", {});
        // The names of one file, by its identity in the folder copied from: one copy, then links.
        std::map<std::pair<dev_t, ino_t>, QByteArray> copied;
        for (const Entry& entry : entries) {
            if (m_stop && m_stop()) {
                m_error = QStringLiteral("stopped");
                return false;
            }
            if (S_ISDIR(entry.info.st_mode)) {
                if (!copySubfolder(fromFd, toFd, entry))
                    return false;
                continue;
            }
            if (!S_ISREG(entry.info.st_mode))
                continue; // a symbolic link, a socket: nothing of the recording
            const auto identity = std::make_pair(entry.info.st_dev, entry.info.st_ino);
            const auto first = copied.find(identity);
            if (first != copied.end()
                && ::linkat(toFd, first->second.constData(), toFd, entry.name.constData(), 0) == 0)
                continue;
            // No hard links there (FAT, some network file systems): the bytes again.
            if (!copyFile(fromFd, toFd, entry))
                return fail("无法复制", entry.name);
            copied.emplace(identity, entry.name);
        }
        if (::fsync(toFd) != 0)
            return fail("无法写出文件夹", {});
        return true;
    }

private:
    bool copySubfolder(int fromFd, int toFd, const Entry& entry)
    {
        const FileDescriptor from(::openat(
            fromFd, entry.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!from.valid())
            return fail("无法打开", entry.name);
        // One that is there already (made for what goes with the copy) is taken as it is.
        if (::mkdirat(toFd, entry.name.constData(), kPrivateDirectory) != 0 && errno != EEXIST)
            return fail("无法建立", entry.name);
        const FileDescriptor to(::openat(
            toFd, entry.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!to.valid())
            return fail("无法打开", entry.name);
        return copyFolder(from.get(), to.get());
    }

    bool fail(const char* what, const QByteArray& name)
    {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        if (!name.isEmpty())
            m_error = QString::fromUtf8(what) + QLatin1Char(' ') + QFile::decodeName(name)
                + QStringLiteral("：") + m_error;
        return false;
    }

    const std::function<bool()>& m_stop;
    QString& m_error;
};

} // namespace

namespace FolderCopy {

bool copyContents(int fromFd, int toFd, const std::function<bool()>& stop, QString& error)
{
    return Copier(stop, error).copyFolder(fromFd, toFd);
}

} // namespace FolderCopy
