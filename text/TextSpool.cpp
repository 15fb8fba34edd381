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

QByteArray record(const WaitingRegion& region)
{
    const QByteArray body = encode(region);
    char header[kHeaderBytes];
    const quint32 magic = kRecordMagic;
    const quint32 length = quint32(body.size());
    std::memcpy(header, &magic, 4);
    std::memcpy(header + 4, &length, 4);
    return QByteArray(header, kHeaderBytes) + body;
}

qint64 areaOf(const QRect& box) { return qint64(box.width()) * box.height(); }

// Whether newer, queued after older, pictures the same place: on the same screen, overlapping,
// and the two areas together a rectangle (a picture of it has nothing from neither).
bool samePlace(const WaitingRegion& older, const WaitingRegion& newer)
{
    if (older.runDirectory != newer.runDirectory || older.screenSize != newer.screenSize
        || !older.area.intersects(newer.area))
        return false;
    const QRect both = older.area | newer.area;
    return areaOf(both)
        == areaOf(older.area) + areaOf(newer.area) - areaOf(older.area & newer.area);
}

// Paints region's picture into canvas (of area); a region without text is paper: nothing to read.
void paint(const WaitingRegion& region, const QRect& area, QByteArray& canvas)
{
    if (!region.mayHoldText)
        return;
    const QByteArray pixels = qUncompress(region.packed);
    const int width = region.area.width();
    if (pixels.size() != qsizetype(width) * region.area.height()) {
        qCDebug(lcText) << "a region waiting for the reader did not unpack: merged as blank";
        return;
    }
    for (int y = 0; y < region.area.height(); ++y)
        std::memcpy(canvas.data() + qsizetype(region.area.top() - area.top() + y) * area.width()
                + (region.area.left() - area.left()),
            pixels.constData() + qsizetype(y) * width, std::size_t(width));
}

// older and newer as one region: the later picture over both places, from older's frame.
WaitingRegion merge(const WaitingRegion& older, const WaitingRegion& newer)
{
    WaitingRegion merged = newer;
    merged.frame = older.frame;
    merged.capturedMs = older.capturedMs;
    if (newer.area.contains(older.area))
        return merged;
    merged.area = older.area | newer.area;
    merged.mayHoldText = older.mayHoldText || newer.mayHoldText;
    merged.packed.clear();
    if (!merged.mayHoldText)
        return merged;
    QByteArray canvas(qsizetype(merged.area.width()) * merged.area.height(), char(255));
    paint(older, merged.area, canvas);
    paint(newer, merged.area, canvas);
    merged.packed = qCompress(canvas, 1);
    return merged;
}

// Merges the oldest pair of regions of one place among the first kMergeWindow: the one that
// waited longest, with the next picture of its place, where nothing queued between them touches
// the two (moving the later picture forward then changes no other place's order). Whether it did.
bool mergeOldestPair(std::deque<WaitingRegion>& regions)
{
    const std::size_t window = std::min(regions.size(), std::size_t(TextSpool::kMergeWindow));
    for (std::size_t i = 0; i < window; ++i)
        for (std::size_t j = i + 1; j < window; ++j) {
            const QRect both = regions[i].area | regions[j].area;
            if (samePlace(regions[i], regions[j])) {
                bool clear = true;
                for (std::size_t k = i + 1; k < j && clear; ++k)
                    clear = regions[k].screenSize == regions[i].screenSize
                        && regions[k].runDirectory == regions[i].runDirectory
                        && !regions[k].area.intersects(both);
                if (clear) {
                    regions[i] = merge(regions[i], regions[j]);
                    regions.erase(regions.begin() + std::ptrdiff_t(j));
                    return true;
                }
            }
            // A later region of this place, not mergeable: pairs further on would pass it.
            if (regions[j].area.intersects(regions[i].area))
                break;
        }
    return false;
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
    m_readAt = m_writeAt = m_diskFrom = 0;
    m_canPunch = true;
    return true;
}

void TextSpool::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_inFile = 0;
    m_readAt = m_writeAt = m_diskFrom = 0;
}

bool TextSpool::push(WaitingRegion region)
{
    const qint64 bytes = region.packed.size();
    if (m_inFile == 0 && m_memoryBytes + bytes <= m_memoryBound) {
        m_memoryBytes += bytes;
        m_memory.push_back(std::move(region));
        return true;
    }
    if (m_fd < 0 && !openFile()) {
        // Memory only: the oldest there make room. One region always has room, wherever the file
        // cannot be: the reader goes on.
        while (m_memoryBytes + bytes > m_memoryBound && !isEmpty() && mergeInMemory()) { }
        if (m_memoryBytes + bytes > m_memoryBound && !isEmpty())
            return false;
        m_memoryBytes += bytes;
        m_memory.push_back(std::move(region));
        return true;
    }
    const QByteArray bytesOut = record(region);
    while (fileBytes() + bytesOut.size() > m_boundNow && mergeInFile()) { }
    if (m_fd < 0 || fileBytes() + bytesOut.size() > m_boundNow)
        return false;
    if (!writeAt(m_fd, bytesOut.constData(), bytesOut.size(), m_writeAt)) {
        qCDebug(lcText) << "cannot write the text reader's spool:" << std::strerror(errno);
        if (m_inFile == 0)
            closeFile();
        return false;
    }
    m_writeAt += bytesOut.size();
    m_peakFileBytes = std::max(m_peakFileBytes, fileBytes());
    ++m_inFile;
    return true;
}

bool TextSpool::mergeInMemory()
{
    if (!mergeOldestPair(m_memory))
        return false;
    ++m_merged;
    m_memoryBytes = 0;
    for (const WaitingRegion& region : m_memory)
        m_memoryBytes += region.packed.size();
    return true;
}

// Reads the oldest records of the file, merges a pair among them and writes what is left back
// just before the records that follow: the head of the queue shrinks towards its end, and the
// disk before it is given back.
bool TextSpool::mergeInFile()
{
    std::deque<WaitingRegion> oldest;
    qint64 end = m_readAt;
    for (int n = 0; n < std::min(m_inFile, kMergeWindow); ++n) {
        std::optional<WaitingRegion> region = readRecord(end);
        if (!region)
            return false;
        oldest.push_back(std::move(*region));
    }
    if (!mergeOldestPair(oldest))
        return false;
    QByteArray records;
    for (const WaitingRegion& region : oldest)
        records += record(region);
    if (records.size() > end - m_readAt)
        return false;
    const qint64 start = end - records.size();
    if (!writeAt(m_fd, records.constData(), records.size(), start)) {
        qCWarning(lcText) << "the text reader's spool could not be rewritten:" << m_inFile
                          << "regions waiting in it are dropped (their frames are read from the "
                             "frames later)";
        closeFile();
        return false;
    }
    m_readAt = start;
    --m_inFile;
    ++m_merged;
    giveBackReadDisk();
    return true;
}

void TextSpool::giveBackReadDisk()
{
    constexpr qint64 kBlockBytes = 4096;
    const qint64 upTo = m_readAt / kBlockBytes * kBlockBytes;
    if (!m_canPunch || upTo <= m_diskFrom)
        return;
    if (::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(m_diskFrom),
            off_t(upTo - m_diskFrom))
        != 0) {
        // Then what was read counts against the bound until the file is all read.
        qCDebug(lcText) << "the text reader's spool cannot give back disk:" << std::strerror(errno);
        m_canPunch = false;
        return;
    }
    m_diskFrom = upTo;
}

std::optional<WaitingRegion> TextSpool::readRecord(qint64& offset) const
{
    char header[kHeaderBytes];
    if (!readAt(m_fd, header, kHeaderBytes, offset))
        return std::nullopt;
    quint32 magic = 0;
    quint32 length = 0;
    std::memcpy(&magic, header, 4);
    std::memcpy(&length, header + 4, 4);
    if (magic != kRecordMagic || offset + kHeaderBytes + length > m_writeAt)
        return std::nullopt;
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (!readAt(m_fd, bytes.data(), length, offset + kHeaderBytes))
        return std::nullopt;
    std::optional<WaitingRegion> region = decode(bytes);
    if (region)
        offset += kHeaderBytes + length;
    return region;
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
    std::optional<WaitingRegion> region = readRecord(m_readAt);
    if (!region) {
        qCWarning(lcText) << "the text reader's spool could not be read back:" << m_inFile
                          << "regions waiting in it are dropped (their frames are read from the "
                             "frames later)";
        closeFile();
        return std::nullopt;
    }
    if (--m_inFile == 0)
        // All read: the file goes, and its disk space with it.
        closeFile();
    else
        giveBackReadDisk();
    return region;
}

void TextSpool::clear()
{
    if (!isEmpty())
        qCWarning(lcText) << size() << "regions of the screen were not read for the search ("
                          << fileBytes() << "bytes in the spool): dropped";
    m_memory.clear();
    m_memoryBytes = 0;
    closeFile();
}
