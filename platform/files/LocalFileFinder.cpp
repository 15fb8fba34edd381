#include "platform/files/LocalFileFinder.h"

#include "platform/files/CaseInsensitivePath.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Directories never count as found files; anything else that the name reaches does.
bool isFileEntry(int directoryFd, const dirent* entry)
{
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
    m_directory = SharedDirectory();
    m_directoryPath.clear();
}

bool LocalFileFinder::openDirectory(const QString& localDirectory)
{
    if (m_directory.valid() && localDirectory == m_directoryPath)
        return true;
    release();
    m_directory = m_paths.openDirectory(localDirectory);
    if (!m_directory.valid())
        return false;
    m_directoryPath = localDirectory;
    return true;
}

QString LocalFileFinder::findFirst(const QString& pattern)
{
    closeListing();
    const PathMapping::Split location = PathMapping::split(m_paths.localPath(pattern));
    if (location.name.isEmpty() || !openDirectory(location.directory))
        return {};
    if (!CaseInsensitivePath::hasWildcard(location.name)) {
        struct stat info;
        QString match = CaseInsensitivePath::findEntry(m_directory.get(), location.name, &info);
        // A symbolic link counts as what it reaches.
        if (match.isEmpty()
            || (S_ISLNK(info.st_mode)
                && ::fstatat(m_directory.get(), QFile::encodeName(match).constData(), &info, 0)
                    != 0)
            || S_ISDIR(info.st_mode))
            return {};
        return match;
    }
    DIR* listing = CaseInsensitivePath::openListing(m_directory.get());
    if (!listing)
        return {};
    while (const dirent* entry = ::readdir(listing)) {
        QString name = QFile::decodeName(entry->d_name);
        if (CaseInsensitivePath::wildcardMatch(location.name, name)
            && isFileEntry(m_directory.get(), entry)) {
            m_listing = listing;
            return name;
        }
    }
    ::closedir(listing);
    return {};
}
