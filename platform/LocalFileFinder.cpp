/*
 * Finds the first file that a path text names, either by one name matched without regard to case
 * or by a wildcard pattern over a directory listing. The directory is resolved through the path
 * mapping and held by an O_PATH descriptor, reused while later searches name the same local
 * directory; a wildcard hit keeps its listing open as search state until closeListing or release.
 */
#include "platform/LocalFileFinder.h"

#include "platform/CaseInsensitivePath.h"
#include "platform/FileIo.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Directories never count as found files; anything else that the name reaches does.
bool isFileEntry(int directoryFd, const dirent* entry)
{
    // d_type answers without a system call where the file system fills it in; unknown types and
    // symbolic links are stat'ed with links followed, so a link to a directory is skipped, and so
    // is a broken link, whose stat fails.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return entry->d_type != DT_DIR;
    struct stat info;
    return ::fstatat(directoryFd, entry->d_name, &info, 0) == 0 && !S_ISDIR(info.st_mode);
}

} // namespace

LocalFileFinder::LocalFileFinder(const PathMapping& paths)
    : m_paths(paths)
{
}

LocalFileFinder::~LocalFileFinder() { release(); }

void LocalFileFinder::closeListing()
{
    if (m_listing) {
        ::closedir(m_listing);
        m_listing = nullptr;
    }
}

void LocalFileFinder::release()
{
    closeListing();
    if (m_directoryFd >= 0) {
        ::close(m_directoryFd);
        m_directoryFd = -1;
    }
    m_directory.clear();
}

bool LocalFileFinder::openDirectory(const QString& localDirectory)
{
    // Compared as unresolved local text, so a differently cased spelling of the same directory
    // opens it again.
    if (m_directoryFd >= 0 && localDirectory == m_directory)
        return true;
    release();
    const QString resolved = m_paths.resolveDirectory(localDirectory);
    if (resolved.isEmpty())
        return false;
    m_directoryFd
        = ::open(QFile::encodeName(resolved).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_directoryFd < 0)
        return false;
    m_directory = localDirectory;
    return true;
}

QString LocalFileFinder::findFirst(const QString& pattern)
{
    closeListing();
    const PathMapping::Location location = m_paths.split(pattern);
    if (location.name.isEmpty() || !openDirectory(location.directory))
        return {};
    if (!CaseInsensitivePath::hasWildcard(location.name)) {
        struct stat info;
        const QString match
            = CaseInsensitivePath::matchingEntry(m_directoryFd, location.name, &info);
        return match.isEmpty() || S_ISDIR(info.st_mode) ? QString() : match;
    }
    DIR* listing = FileIo::openListing(m_directoryFd);
    if (!listing)
        return {};
    while (const dirent* entry = ::readdir(listing)) {
        QString name = QFile::decodeName(entry->d_name);
        if (CaseInsensitivePath::wildcardMatch(location.name, name)
            && isFileEntry(m_directoryFd, entry)) {
            m_listing = listing;
            return name;
        }
    }
    ::closedir(listing);
    return {};
}
