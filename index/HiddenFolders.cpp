/*
 * Makes hidden, locked folders under a parent. make() builds a name from the time, the process id
 * and a serial, creates the folder under kMakingPrefix, locks it, and only then renames it to the
 * asked prefix, so it never sits unlocked under its final name. On a failure the making folder is
 * removed, and Made carries an error and an empty folder.
 */
#include "index/HiddenFolders.h"

#include "platform/files/FileSystem.h"

#include <QDateTime>

#include <atomic>

#include <unistd.h>

HiddenFolders::HiddenFolders(FileSystem& files, RunFolders& folders)
    : m_files(files)
    , m_folders(folders)
{
}

QString HiddenFolders::lastName(const QString& pathText)
{
    return pathText.section(QLatin1Char('\\'), -1);
}

QString HiddenFolders::child(const QString& parent, const QString& name)
{
    return parent + QLatin1Char('\\') + name;
}

HiddenFolders::Made HiddenFolders::make(const QString& parent, const QString& prefix)
{
    // The time, the process and a serial: unique on this machine, and unlikely to meet another's
    // on a shared folder.
    static std::atomic<int> serial { 0 };
    const QString unique = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-')
        + QString::number(::getpid()) + QLatin1Char('-') + QString::number(++serial);
    const QString making = child(parent, kMakingPrefix + unique);
    Made made;
    if (!m_files.makeDirectory(parent) || !m_files.makeDirectory(making)) {
        made.error = QStringLiteral("无法建立文件夹");
        return made;
    }
    made.lock = m_folders.lock(making);
    if (!made.lock) {
        made.error = QStringLiteral("无法锁定文件夹");
        m_folders.removeFolder(making);
        return made;
    }
    // Asked for a making folder: it keeps the name it was made under, and no rename is needed.
    if (prefix == kMakingPrefix) {
        made.folder = making;
        return made;
    }
    const std::unique_ptr<RunFolders::Mover> mover = m_folders.mover(parent, parent);
    // A rename within parent; any result but Moved undoes the making and passes on the mover's
    // error.
    if (mover->move(lastName(making), prefix + unique) != RunFolders::Mover::Result::Moved) {
        made.error = mover->error();
        made.lock.reset();
        m_folders.removeFolder(making);
        return made;
    }
    made.folder = child(parent, prefix + unique);
    return made;
}
