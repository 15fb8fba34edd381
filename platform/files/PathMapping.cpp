#include "platform/files/PathMapping.h"

#include "platform/files/CaseInsensitivePath.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

bool startsWithDriveD(const QString& text)
{
    return text.size() >= 2 && text[1] == QLatin1Char(':')
        && (text[0] == QLatin1Char('D') || text[0] == QLatin1Char('d'));
}

FileDescriptor openDirectoryAt(int directoryFd, const QString& name)
{
    return FileDescriptor(::openat(
        directoryFd, QFile::encodeName(name).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

PathMapping::PathMapping(QString homeDirectory)
    : m_home(std::move(homeDirectory))
{
    while (m_home.size() > 1 && m_home.endsWith(QLatin1Char('/')))
        m_home.chop(1);
}

QString PathMapping::userHomeDirectory()
{
    QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
    return QStringLiteral("/");
}

QString PathMapping::localPath(const QString& pathText) const
{
    QString path = pathText;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (startsWithDriveD(path))
        path.replace(0, 2, m_home == QLatin1String("/") ? QString() : m_home);
    return path;
}

PathMapping::Split PathMapping::split(const QString& localPath)
{
    const qsizetype slash = localPath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return { QStringLiteral("."), localPath };
    return { slash == 0 ? QStringLiteral("/") : localPath.left(slash), localPath.mid(slash + 1) };
}

FileDescriptor PathMapping::openDirectory(const QString& localDirectory) const
{
    // Home itself is taken as it is; only the names below it match without regard to case.
    QString start;
    QString rest;
    if (m_home != QLatin1String("/")
        && (localDirectory == m_home || localDirectory.startsWith(m_home + QLatin1Char('/')))) {
        start = m_home;
        rest = localDirectory.mid(m_home.size());
    } else {
        start = localDirectory.startsWith(QLatin1Char('/')) ? QStringLiteral("/")
                                                            : QStringLiteral(".");
        rest = localDirectory;
    }
    FileDescriptor directory(
        ::open(QFile::encodeName(start).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QString& name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!directory.valid())
            break;
        const QString entry = directoryEntry(directory.get(), name);
        if (entry.isEmpty())
            return {};
        directory = openDirectoryAt(directory.get(), entry);
    }
    return directory;
}

QString PathMapping::directoryEntry(int parentFd, const QString& name) const
{
    struct stat parent;
    if (::fstat(parentFd, &parent) != 0)
        return {};
    const auto same = [&](const KnownEntry& known) {
        return known.device == parent.st_dev && known.inode == parent.st_ino && known.name == name
            && known.modified.tv_sec == parent.st_mtim.tv_sec
            && known.modified.tv_nsec == parent.st_mtim.tv_nsec;
    };
    {
        const std::lock_guard<std::mutex> lock(m_knownMutex);
        for (const KnownEntry& known : m_known)
            if (same(known))
                return known.entry;
    }
    QString entry = CaseInsensitivePath::findEntry(parentFd, name);
    constexpr std::size_t kKnownEntries = 8;
    const std::lock_guard<std::mutex> lock(m_knownMutex);
    std::erase_if(m_known, [&](const KnownEntry& known) {
        return known.device == parent.st_dev && known.inode == parent.st_ino && known.name == name;
    });
    if (m_known.size() >= kKnownEntries)
        m_known.erase(m_known.begin());
    m_known.push_back({ parent.st_dev, parent.st_ino, parent.st_mtim, name, entry });
    return entry;
}

PathMapping::Place PathMapping::locate(const QString& pathText, struct stat* info) const
{
    const Split where = split(localPath(pathText));
    Place place;
    place.directory = openDirectory(where.directory);
    if (!place.directory.valid() || where.name.isEmpty())
        return place;
    const QString entry = CaseInsensitivePath::findEntry(place.directory.get(), where.name, info);
    place.exists = !entry.isEmpty();
    place.name = place.exists ? entry : where.name;
    return place;
}
