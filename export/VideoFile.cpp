#include "export/VideoFile.h"

#include "export/ExportLog.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The video holds screenshots: the user's alone, like the frames.
constexpr mode_t kPrivateFile = 0600;
constexpr int kNameAttempts = 100;

// Hidden, and unlike the recorder's temporary names (".lumetra-*.tmp"), which a recorder clears
// from its frame folder when they look abandoned: a long export may write here for minutes.
QByteArray nextTemporaryName()
{
    static std::atomic<unsigned> serial { 0 };
    return ".lumetra-video-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++serial)
        + ".part";
}

} // namespace

VideoFile::VideoFile(const QString& path)
{
    const QFileInfo target(path);
    m_name = QFile::encodeName(target.fileName());
    m_directory = ::open(
        QFile::encodeName(target.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_directory < 0) {
        m_error = errno;
        return;
    }
    struct stat existing;
    if (m_name.isEmpty()
        || (::fstatat(m_directory, m_name.constData(), &existing, 0) == 0
            && S_ISDIR(existing.st_mode))) {
        m_error = EISDIR;
        return;
    }
    // An unnamed file gets its name at the end through /proc/self/fd; without /proc it could not.
    if (::access("/proc/self/fd", X_OK) == 0) {
        m_file = ::openat(m_directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFile);
        if (m_file < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            m_error = errno;
            return;
        }
    }
    if (m_file < 0 && !createNamed())
        return;
    // Whatever the umask took away, the owner reads and writes it; nobody else does.
    ::fchmod(m_file, kPrivateFile);
}

VideoFile::~VideoFile()
{
    if (m_file >= 0)
        ::close(m_file);
    if (!m_committed && !m_temporaryName.isEmpty())
        ::unlinkat(m_directory, m_temporaryName.constData(), 0);
    if (m_directory >= 0)
        ::close(m_directory);
}

bool VideoFile::createNamed()
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = nextTemporaryName();
        m_file = ::openat(m_directory, name.constData(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
        if (m_file >= 0) {
            m_temporaryName = name;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    m_error = errno;
    return false;
}

bool VideoFile::commit()
{
    if (m_file < 0)
        return false;
    // Flushed before the rename: otherwise a power cut can leave the name on an empty file.
    if (::fdatasync(m_file) != 0) {
        m_error = errno;
        qCDebug(lcExport) << "cannot flush the video:" << std::strerror(m_error);
        return false;
    }
    if (m_temporaryName.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_file);
        for (int attempt = 0; attempt < kNameAttempts && m_temporaryName.isEmpty(); ++attempt) {
            const QByteArray name = nextTemporaryName();
            if (::linkat(
                    AT_FDCWD, self.constData(), m_directory, name.constData(), AT_SYMLINK_FOLLOW)
                == 0)
                m_temporaryName = name;
            else if (errno != EEXIST)
                break;
        }
        if (m_temporaryName.isEmpty()) {
            m_error = errno;
            qCDebug(lcExport) << "cannot name the video:" << std::strerror(m_error);
            return false;
        }
    }
    if (::renameat(m_directory, m_temporaryName.constData(), m_directory, m_name.constData())
        != 0) {
        m_error = errno;
        qCDebug(lcExport) << "cannot rename the video into place:" << std::strerror(m_error);
        return false;
    }
    m_committed = true;
    return true;
}
