/*
 * Carries out the FileSystem operations on local files, turning each path text into a local path
 * through the path mapping first: existingPath for what must already exist, writePath for what may
 * be created. Failures give false or an empty array and are logged only to the platform category.
 */
#include "platform/LocalFileSystem.h"

#include "platform/FileIo.h"
#include "platform/PlatformLog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LocalFileSystem::LocalFileSystem(const PathMapping& paths)
    : m_paths(paths)
{
}

bool LocalFileSystem::makeDirectory(const QString& path)
{
    const QString existing = m_paths.existingPath(path);
    if (!existing.isEmpty()) {
        struct stat info;
        // An existing entry counts as success only when it is a directory, links followed; an
        // existing file of that name gives false.
        return ::stat(QFile::encodeName(existing).constData(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    const QString target = m_paths.writePath(path);
    if (target.isEmpty()) {
        qCDebug(lcPlatform) << "cannot make" << path << ": its parent directory is missing";
        return false;
    }
    if (::mkdir(QFile::encodeName(target).constData(), 0777) != 0) {
        qCDebug(lcPlatform) << "cannot make" << target << ":" << std::strerror(errno);
        return false;
    }
    return true;
}

bool LocalFileSystem::writeFile(const QString& path, const QByteArray& bytes)
{
    const QString target = m_paths.writePath(path);
    if (target.isEmpty()) {
        qCDebug(lcPlatform) << "cannot write" << path << ": its directory is missing";
        return false;
    }
    const FileDescriptor file(
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!file.valid() || !FileIo::writeAll(file.get(), bytes.constData(), bytes.size())
        || ::ftruncate(file.get(), bytes.size()) != 0) {
        qCDebug(lcPlatform) << "cannot write" << target << ":" << std::strerror(errno);
        return false;
    }
    return true;
}

QByteArray LocalFileSystem::readFile(const QString& path)
{
    const QString source = m_paths.existingPath(path);
    QByteArray bytes;
    if (source.isEmpty() || !FileIo::readAll(source, bytes, kMaxReadBytes))
        qCDebug(lcPlatform) << "cannot read" << path;
    return bytes;
}
