#include "export/VideoFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QByteArray kTemporaryPrefix = QByteArrayLiteral(".lumetra-video-");
const QByteArray kTemporarySuffix = QByteArrayLiteral(".part");

} // namespace

VideoFile::VideoFile(const QString& path)
{
    const QFileInfo target(path);
    const QByteArray name = QFile::encodeName(target.fileName());
    m_directory = FileDescriptor(::open(
        QFile::encodeName(target.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!m_directory.valid()) {
        m_error = errno;
        return;
    }
    struct stat existing;
    if (name.isEmpty()
        || (::fstatat(m_directory.get(), name.constData(), &existing, 0) == 0
            && S_ISDIR(existing.st_mode))) {
        m_error = EISDIR;
        return;
    }
    ReplacingFile::removeLeftovers(m_directory.get(), kTemporaryPrefix, kTemporarySuffix);
    m_file.emplace(m_directory.get(), name, kTemporaryPrefix, kTemporarySuffix);
}
