#include "platform/files/PathMapping.h"

#include "platform/files/CaseInsensitivePath.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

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

SharedDirectory PathMapping::openDirectory(const QString& localDirectory) const
{
    OpenedDirectory opened = openAnew(localDirectory);
    return SharedDirectory(std::move(opened.directory));
}

SharedDirectory PathMapping::reuseDirectory(const QString& localDirectory) const
{
    if (SharedDirectory known = openedBefore(localDirectory); known.valid())
        return known;
    OpenedDirectory opened = openAnew(localDirectory);
    if (!opened.directory)
        return {};
    SharedDirectory shared(opened.directory);
    rememberOpened(std::move(opened));
    return shared;
}

void PathMapping::holdDirectories() const
{
    const std::lock_guard<std::mutex> lock(m_openedMutex);
    ++m_holds;
}

void PathMapping::releaseDirectories() const
{
    std::vector<OpenedDirectory> closing;
    {
        const std::lock_guard<std::mutex> lock(m_openedMutex);
        if (m_holds > 0 && --m_holds == 0)
            closing.swap(m_opened);
    }
}

bool PathMapping::holdsDirectories() const
{
    const std::lock_guard<std::mutex> lock(m_openedMutex);
    return !m_opened.empty();
}

PathMapping::OpenedDirectory PathMapping::openAnew(const QString& localDirectory) const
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
    OpenedDirectory opened { localDirectory, {}, {} };
    QByteArray path = QFile::encodeName(start);
    FileDescriptor directory(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const QStringList names = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; directory.valid(); ++i) {
        struct stat info;
        if (::fstat(directory.get(), &info) != 0)
            return opened;
        opened.waypoints.push_back(
            { path, info.st_dev, info.st_ino, info.st_mtim, i < names.size() });
        if (i == names.size())
            break;
        const QString entry = directoryEntry(info, directory.get(), names[i]);
        if (entry.isEmpty())
            return opened;
        directory = openDirectoryAt(directory.get(), entry);
        if (!path.endsWith('/'))
            path += '/';
        path += QFile::encodeName(entry);
    }
    if (directory.valid())
        opened.directory = std::make_shared<const FileDescriptor>(std::move(directory));
    return opened;
}

SharedDirectory PathMapping::openedBefore(const QString& localDirectory) const
{
    OpenedDirectory known;
    {
        const std::lock_guard<std::mutex> lock(m_openedMutex);
        const auto it = std::find_if(m_opened.begin(), m_opened.end(),
            [&](const OpenedDirectory& opened) { return opened.localDirectory == localDirectory; });
        if (it == m_opened.end())
            return {};
        known = *it;
    }
    if (stillLeadsThere(known.waypoints))
        return SharedDirectory(known.directory);
    const std::lock_guard<std::mutex> lock(m_openedMutex);
    std::erase_if(m_opened,
        [&](const OpenedDirectory& opened) { return opened.directory == known.directory; });
    return {};
}

bool PathMapping::stillLeadsThere(const std::vector<Waypoint>& waypoints)
{
    for (const Waypoint& waypoint : waypoints) {
        struct stat info;
        if (::stat(waypoint.path.constData(), &info) != 0 || info.st_dev != waypoint.device
            || info.st_ino != waypoint.inode
            || (waypoint.holdsNextName
                && (info.st_mtim.tv_sec != waypoint.modified.tv_sec
                    || info.st_mtim.tv_nsec != waypoint.modified.tv_nsec)))
            return false;
    }
    return true;
}

void PathMapping::rememberOpened(OpenedDirectory opened) const
{
    // The directories of the frames and perhaps of an export: a few at most.
    constexpr std::size_t kOpenedDirectories = 4;
    const std::lock_guard<std::mutex> lock(m_openedMutex);
    // Nobody holds them: the caller alone has it, and closes it when done.
    if (m_holds == 0)
        return;
    std::erase_if(m_opened, [&](const OpenedDirectory& known) {
        return known.localDirectory == opened.localDirectory;
    });
    if (m_opened.size() >= kOpenedDirectories)
        m_opened.erase(m_opened.begin());
    m_opened.push_back(std::move(opened));
}

QString PathMapping::directoryEntry(
    const struct stat& parent, int parentFd, const QString& name) const
{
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
    place.directory = reuseDirectory(where.directory);
    if (!place.directory.valid() || where.name.isEmpty())
        return place;
    const QString entry = CaseInsensitivePath::findEntry(place.directory.get(), where.name, info);
    place.exists = !entry.isEmpty();
    place.name = place.exists ? entry : where.name;
    return place;
}
