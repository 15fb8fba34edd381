#include "platform/session/AutostartEntry.h"

#include "platform/PlatformLog.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/ReplacingFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AutostartEntry {

namespace {

    const QByteArray kFileName = QByteArrayLiteral("lumetra.desktop");
    const QString kFolderName = QStringLiteral("autostart");

    QString lastErrorText;

    // The user's configuration folder, as the XDG base directories name it.
    QString configFolder()
    {
        QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
        // The base directory specification ignores a relative path.
        if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
            return configured;
        return QDir::homePath() + QStringLiteral("/.config");
    }

    bool fail(const QString& what, int error)
    {
        lastErrorText = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
        qCDebug(lcPlatform) << "autostart entry:" << lastErrorText;
        return false;
    }

    // The autostart folder, opened without following a symbolic link in its place; made (0700)
    // with the configuration folder where missing when create.
    FileDescriptor openFolder(bool create, int& error)
    {
        const QByteArray config = QFile::encodeName(configFolder());
        if (create && ::mkdir(config.constData(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return {};
        }
        // The configuration folder itself may be a link (kept with the user's dotfiles): that
        // is the user's own arrangement, and followed.
        const FileDescriptor configFd(
            ::open(config.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!configFd.valid()) {
            error = errno;
            return {};
        }
        const QByteArray folder = QFile::encodeName(kFolderName);
        if (create && ::mkdirat(configFd.get(), folder.constData(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return {};
        }
        FileDescriptor folderFd(::openat(
            configFd.get(), folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folderFd.valid())
            error = errno;
        return folderFd;
    }

    bool write()
    {
        int error = 0;
        const FileDescriptor folder = openFolder(true, error);
        if (!folder.valid())
            return fail(configFolder() + QLatin1Char('/') + kFolderName, error);
        ReplacingFile file(folder.get(), kFileName, QByteArrayLiteral(".lumetra.desktop-"),
            QByteArrayLiteral(".tmp"));
        if (file.descriptor() < 0)
            return fail(path(), file.error());
        const QByteArray bytes = contents();
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(file.descriptor(), bytes.constData() + written,
                std::size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail(path(), n < 0 ? errno : ENOSPC);
            written += n;
        }
        if (!file.commit(true))
            return fail(path(), file.error());
        return true;
    }

    bool remove()
    {
        int error = 0;
        const FileDescriptor folder = openFolder(false, error);
        if (!folder.valid())
            return error == ENOENT || fail(configFolder() + QLatin1Char('/') + kFolderName, error);
        // unlinkat removes a link in the entry's place, not what it points to.
        if (::unlinkat(folder.get(), kFileName.constData(), 0) != 0 && errno != ENOENT)
            return fail(path(), errno);
        return true;
    }

} // namespace

QString path()
{
    return configFolder() + QLatin1Char('/') + kFolderName + QLatin1Char('/')
        + QString::fromLatin1(kFileName);
}

QByteArray contents()
{
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Lumetra屏幕录像\n"
                             "Comment=Time-lapse screen recorder, started at login\n"
                             "Exec=lumetra\n"
                             "Icon=io.github.lumetra.lumetra\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n");
}

bool present()
{
    struct stat status { };
    return ::lstat(QFile::encodeName(path()).constData(), &status) == 0;
}

bool set(bool wanted)
{
    lastErrorText.clear();
    return wanted ? write() : remove();
}

QString lastError() { return lastErrorText; }

} // namespace AutostartEntry
