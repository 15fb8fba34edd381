/*
 * Picks the benchmark's home folder, either a fresh temporary one or a given folder, and then
 * points HOME at it. A given folder is made if absent and refused when it is the user's home. Both
 * sides of that check are canonical paths, so a symbolic link to the home is refused too.
 */
#include "BenchHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

// The user's home as the environment names it and as the system knows it (HOME may name another).
QStringList userHomes()
{
    QStringList homes;
    if (const QString home = qEnvironmentVariable("HOME"); !home.isEmpty())
        homes.append(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        homes.append(QString::fromLocal8Bit(entry->pw_dir));
    return homes;
}

} // namespace

BenchHome::BenchHome(const QString& folder)
{
    if (folder.isEmpty()) {
        // QTemporaryDir replaces XXXXXX with a unique suffix, and the folder goes when the object
        // holding it is destroyed.
        m_temporary.emplace(QDir::tempPath() + QStringLiteral("/lumetra-bench-XXXXXX"));
        if (m_temporary->isValid())
            m_path = m_temporary->path();
        else
            std::fprintf(stderr, "no temporary folder for the benchmark's home: %s\n",
                qPrintable(m_temporary->errorString()));
    } else if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
    } else {
        m_path = QFileInfo(folder).canonicalFilePath();
        // HOME and the password entry are canonicalised as well, so a home reached through a link
        // still matches.
        for (const QString& home : userHomes())
            if (QFileInfo(home).canonicalFilePath() == m_path) {
                std::fprintf(stderr,
                    "%s is the home folder: a benchmark's frames go to a folder of their own\n",
                    qPrintable(folder));
                // An empty path makes isValid false, and HOME is then left as it was.
                m_path.clear();
                break;
            }
    }
    // HOME changes only here, after every check, so a refused or failed folder never becomes the
    // home.
    if (isValid())
        qputenv("HOME", QFile::encodeName(m_path));
}
