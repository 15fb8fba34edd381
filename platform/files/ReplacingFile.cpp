#include "platform/files/ReplacingFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr mode_t kPrivateFile = 0600;

// An unnamed file gets its name at the end through /proc/self/fd; without /proc it could not.
bool canNameUnnamedFiles()
{
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    return procMounted;
}

} // namespace

QByteArray ReplacingFile::temporaryName(const QByteArray& prefix, const QByteArray& suffix)
{
    static std::atomic<unsigned> serial { 0 };
    return prefix + QByteArray::number(::getpid()) + '-' + QByteArray::number(++serial) + suffix;
}

QByteArray ReplacingFile::linkUnderTemporaryName(int fromDirectory, const char* from, int flags,
    int directory, const QByteArray& prefix, const QByteArray& suffix)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        QByteArray name = temporaryName(prefix, suffix);
        if (::linkat(fromDirectory, from, directory, name.constData(), flags) == 0)
            return name;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

ReplacingFile::ReplacingFile(
    int directoryFd, QByteArray name, QByteArray temporaryPrefix, QByteArray temporarySuffix)
    : m_directory(directoryFd)
    , m_name(std::move(name))
    , m_prefix(std::move(temporaryPrefix))
    , m_suffix(std::move(temporarySuffix))
{
    if (canNameUnnamedFiles()) {
        m_file = ::openat(m_directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFile);
        if (m_file < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            fail();
            return;
        }
    }
    if (m_file < 0 && !createNamed())
        return;
    // Whatever the umask took away, the owner reads and writes it; nobody else does.
    ::fchmod(m_file, kPrivateFile);
}

ReplacingFile::~ReplacingFile()
{
    if (m_file >= 0)
        ::close(m_file);
    if (!m_committed && !m_temporaryName.isEmpty())
        ::unlinkat(m_directory, m_temporaryName.constData(), 0);
}

void ReplacingFile::fail()
{
    if (m_error == 0)
        m_error = errno;
}

bool ReplacingFile::createNamed()
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        QByteArray name = temporaryName(m_prefix, m_suffix);
        m_file = ::openat(m_directory, name.constData(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
        if (m_file >= 0) {
            m_temporaryName = std::move(name);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    fail();
    return false;
}

bool ReplacingFile::commit(bool durable)
{
    if (m_file < 0)
        return false;
    if (durable && ::fdatasync(m_file) != 0) {
        fail();
        return false;
    }
    if (m_temporaryName.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_file);
        m_temporaryName = linkUnderTemporaryName(
            AT_FDCWD, self.constData(), AT_SYMLINK_FOLLOW, m_directory, m_prefix, m_suffix);
        if (m_temporaryName.isEmpty()) {
            fail();
            return false;
        }
    }
    if (::renameat(m_directory, m_temporaryName.constData(), m_directory, m_name.constData())
        != 0) {
        fail();
        return false;
    }
    m_committed = true;
    return true;
}
