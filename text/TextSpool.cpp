#include "text/TextSpool.h"

#include "text/TextLog.h"

#include <QDataStream>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr quint32 kRecordMagic = 0x4c545357; // "WSTL"
constexpr qint64 kHeaderBytes = 8; // magic, length

QByteArray encode(const WaitingRegion& region)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << region.runDirectory << region.screenSize << region.area << region.frame
        << region.capturedMs << region.mayHoldText << region.packed;
    return bytes;
}

std::optional<WaitingRegion> decode(const QByteArray& bytes)
{
    WaitingRegion region;
    QDataStream in(bytes);
    in >> region.runDirectory >> region.screenSize >> region.area >> region.frame
        >> region.capturedMs >> region.mayHoldText >> region.packed;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return region;
}

bool writeAt(int fd, const char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, std::size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool readAt(int fd, char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, std::size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

} // namespace

TextSpool::TextSpool(qint64 memoryBytes, qint64 fileBytes)
    : m_memoryBound(memoryBytes)
    , m_fileBound(fileBytes)
{
}

TextSpool::~TextSpool() { clear(); }

void TextSpool::setDirectory(const QString& localDirectory) { m_directory = localDirectory; }

qint64 TextSpool::fileBound() const
{
    if (m_fileBound > 0)
        return m_fileBound;
    struct statvfs disk { };
    if (m_directory.isEmpty() || ::statvfs(QFile::encodeName(m_directory).constData(), &disk) != 0)
        return 0;
    const qint64 share = qint64(disk.f_blocks) * qint64(disk.f_frsize) / 100 * kDiskPercent;
    return std::min(kMaxFileBytes, share);
}

bool TextSpool::openFile()
{
    if (m_directory.isEmpty())
        return false;
    m_boundNow = fileBound();
    const QByteArray directory = QFile::encodeName(m_directory);
    // The directory itself, not what a symbolic link in its place points to.
    const int directoryFd
        = ::open(directory.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directoryFd < 0) {
        qCDebug(lcText) << "no spool for the text reader in" << m_directory << ":"
                        << std::strerror(errno);
        return false;
    }
    m_fd = ::openat(directoryFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        // A file system without unnamed files: a new name of our own, removed at once.
        QByteArray name = directory + "/.text-spool-XXXXXX";
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0)
            ::unlink(name.constData());
    }
    ::close(directoryFd);
    if (m_fd < 0) {
        qCDebug(lcText) << "no spool for the text reader in" << m_directory << ":"
                        << std::strerror(errno);
        return false;
    }
    ::fchmod(m_fd, 0600);
    m_readAt = m_writeAt = 0;
    return true;
}

void TextSpool::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_inFile = 0;
    m_readAt = m_writeAt = 0;
}

bool TextSpool::push(WaitingRegion region)
{
    const qint64 bytes = region.packed.size();
    // One region always has room, wherever the file cannot be: the reader goes on.
    const bool memoryHasRoom = m_memoryBytes + bytes <= m_memoryBound || isEmpty();
    if (m_inFile == 0 && m_memoryBytes + bytes <= m_memoryBound) {
        m_memoryBytes += bytes;
        m_memory.push_back(std::move(region));
        return true;
    }
    const QByteArray record = encode(region);
    if (m_fd < 0 && !openFile()) {
        if (!memoryHasRoom)
            return false;
        m_memoryBytes += bytes;
        m_memory.push_back(std::move(region));
        return true;
    }
    if (m_writeAt + kHeaderBytes + record.size() > m_boundNow)
        return false;
    char header[kHeaderBytes];
    const quint32 magic = kRecordMagic;
    const quint32 length = quint32(record.size());
    std::memcpy(header, &magic, 4);
    std::memcpy(header + 4, &length, 4);
    if (!writeAt(m_fd, header, kHeaderBytes, m_writeAt)
        || !writeAt(m_fd, record.constData(), record.size(), m_writeAt + kHeaderBytes)) {
        qCDebug(lcText) << "cannot write the text reader's spool:" << std::strerror(errno);
        if (m_inFile == 0)
            closeFile();
        return false;
    }
    m_writeAt += kHeaderBytes + record.size();
    m_peakFileBytes = std::max(m_peakFileBytes, m_writeAt);
    ++m_inFile;
    return true;
}

std::optional<WaitingRegion> TextSpool::pop()
{
    if (!m_memory.empty()) {
        WaitingRegion region = std::move(m_memory.front());
        m_memory.pop_front();
        m_memoryBytes -= region.packed.size();
        return region;
    }
    if (m_inFile == 0)
        return std::nullopt;
    char header[kHeaderBytes];
    quint32 magic = 0;
    quint32 length = 0;
    std::optional<WaitingRegion> region;
    if (readAt(m_fd, header, kHeaderBytes, m_readAt)) {
        std::memcpy(&magic, header, 4);
        std::memcpy(&length, header + 4, 4);
        if (magic == kRecordMagic && m_readAt + kHeaderBytes + length <= m_writeAt) {
            QByteArray record(qsizetype(length), Qt::Uninitialized);
            if (readAt(m_fd, record.data(), length, m_readAt + kHeaderBytes))
                region = decode(record);
        }
    }
    if (!region) {
        qCWarning(lcText) << "the text reader's spool could not be read back:" << m_inFile
                          << "regions waiting in it are dropped (their frames are read from the "
                             "frames later)";
        closeFile();
        return std::nullopt;
    }
    m_readAt += kHeaderBytes + length;
    if (--m_inFile == 0)
        // All read: the file goes, and its disk space with it.
        closeFile();
    return region;
}

void TextSpool::clear()
{
    if (!isEmpty())
        qCWarning(lcText) << size() << "regions of the screen were not read for the search ("
                          << m_writeAt << "bytes in the spool): dropped";
    m_memory.clear();
    m_memoryBytes = 0;
    closeFile();
}
