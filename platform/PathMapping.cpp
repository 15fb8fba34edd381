/*
 * Turns path texts into local paths in two stages: localPath swaps backslashes and the drive
 * prefix for home, and resolveDirectory then walks the names below home one at a time, replacing
 * each with the entry that matches without regard to case. split, locate, existingPath and
 * writePath build on these, and the last two also match the final name.
 */
#include "platform/PathMapping.h"

#include "platform/CaseInsensitivePath.h"

#include <QStringList>

#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace {

bool startsWithDriveD(const QString& text)
{
    return text.size() >= 2 && text[1] == QLatin1Char(':')
        && (text[0] == QLatin1Char('D') || text[0] == QLatin1Char('d'));
}

} // namespace

PathMapping::PathMapping(QString homeDirectory)
    : m_home(std::move(homeDirectory))
{
    // "/home/a//" becomes "/home/a", while "/" stays as it is, so that the prefix tests against
    // m_home plus "/" line up.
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

QString PathMapping::resolveDirectory(const QString& localDirectory) const
{
    // Home itself is taken as it is; only the names below it match without regard to case.
    QString resolved;
    QString rest;
    // Requiring the slash keeps home "/home/a" from claiming "/home/ab". With home "/home/a",
    // "/home/a/ostrel" starts from "/home/a" with rest "/ostrel", and a directory entry "Ostrel"
    // yields "/home/a/Ostrel".
    if (localDirectory == m_home || localDirectory.startsWith(m_home + QLatin1Char('/'))) {
        resolved = m_home;
        rest = localDirectory.mid(m_home.size());
    } else if (localDirectory.startsWith(QLatin1Char('/'))) {
        resolved = QStringLiteral("/");
        rest = localDirectory;
    } else {
        resolved = QStringLiteral(".");
        rest = localDirectory;
    }
    for (const QString& name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString match = CaseInsensitivePath::matchingEntry(resolved, name);
        if (match.isEmpty())
            return {};
        resolved
            = (resolved == QLatin1String("/") ? QString() : resolved) + QLatin1Char('/') + match;
    }
    return resolved;
}

PathMapping::Location PathMapping::split(const QString& pathText) const
{
    const QString path = localPath(pathText);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return { QStringLiteral("."), path };
    // "x.jpg" gives {".", "x.jpg"}, "/x.jpg" gives {"/", "x.jpg"}, and a trailing slash gives an
    // empty name.
    return { slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1) };
}

PathMapping::Location PathMapping::locate(const QString& pathText) const
{
    const Location written = split(pathText);
    return { resolveDirectory(written.directory), written.name };
}

QString PathMapping::existingPath(const QString& pathText) const
{
    const Location location = locate(pathText);
    if (location.directory.isEmpty())
        return {};
    const QString match = CaseInsensitivePath::matchingEntry(location.directory, location.name);
    return match.isEmpty() ? QString() : location.directory + QLatin1Char('/') + match;
}

QString PathMapping::writePath(const QString& pathText) const
{
    const Location location = locate(pathText);
    if (location.directory.isEmpty() || location.name.isEmpty())
        return {};
    const QString match = CaseInsensitivePath::matchingEntry(location.directory, location.name);
    return location.directory + QLatin1Char('/') + (match.isEmpty() ? location.name : match);
}
