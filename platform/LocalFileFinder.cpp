#include "platform/LocalFileFinder.h"

#include "platform/CaseInsensitivePath.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Directories never count as found files; anything else that the name reaches does.
bool isFile(const QString& localPath)
{
    struct stat info;
    return ::stat(QFile::encodeName(localPath).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool isFileEntry(DIR* directory, const dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return entry->d_type != DT_DIR;
    struct stat info;
    return ::fstatat(::dirfd(directory), entry->d_name, &info, 0) == 0 && !S_ISDIR(info.st_mode);
}

} // namespace

LocalFileFinder::LocalFileFinder(const PathMapping& paths)
    : m_paths(paths)
{
}

LocalFileFinder::~LocalFileFinder() { release(); }

void LocalFileFinder::release()
{
    if (m_search) {
        ::closedir(m_search);
        m_search = nullptr;
    }
}

QString LocalFileFinder::findFirst(const QString& pattern)
{
    release();
    const PathMapping::Location location = m_paths.locate(pattern);
    if (location.directory.isEmpty() || location.name.isEmpty())
        return {};
    if (!CaseInsensitivePath::hasWildcard(location.name)) {
        const QString match = CaseInsensitivePath::matchingEntry(location.directory, location.name);
        if (match.isEmpty() || !isFile(location.directory + QLatin1Char('/') + match))
            return {};
        return match;
    }
    DIR* directory = ::opendir(QFile::encodeName(location.directory).constData());
    if (!directory)
        return {};
    while (const dirent* entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (CaseInsensitivePath::wildcardMatch(location.name, name)
            && isFileEntry(directory, entry)) {
            m_search = directory;
            return name;
        }
    }
    ::closedir(directory);
    return {};
}
