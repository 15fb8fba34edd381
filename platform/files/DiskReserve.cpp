#include "platform/files/DiskReserve.h"

#include "platform/PlatformLog.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/statvfs.h>

std::int64_t DiskReserve::reserveFor(std::int64_t totalBytes)
{
    return std::min(totalBytes / 100 * kReservePercent, kMaxReserveBytes);
}

bool DiskReserve::refresh(int directoryFd, const struct stat& directory)
{
    const auto now = std::chrono::steady_clock::now();
    if (m_known && m_device == directory.st_dev && now - m_readAt < kRefresh)
        return true;
    struct statvfs space;
    if (::fstatvfs(directoryFd, &space) != 0)
        return false;
    const auto blockBytes = std::int64_t(space.f_frsize ? space.f_frsize : space.f_bsize);
    m_blockBytes = std::max<std::int64_t>(blockBytes, 1);
    m_freeBytes = std::int64_t(space.f_bavail) * blockBytes;
    m_reserveBytes = reserveFor(std::int64_t(space.f_blocks) * blockBytes);
    m_device = directory.st_dev;
    m_readAt = now;
    m_known = true;
    return true;
}

bool DiskReserve::isAtReserve(int directoryFd, const struct stat& directory)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return refresh(directoryFd, directory) && m_freeBytes < m_reserveBytes + kNearBytes;
}

bool DiskReserve::allows(int directoryFd, const struct stat& directory, std::int64_t bytesToAdd)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!refresh(directoryFd, directory))
        return true;
    // What the write takes of the disk: whole blocks, and one more for the directory's entry.
    const std::int64_t taken
        = ((std::max<std::int64_t>(bytesToAdd, 0) + m_blockBytes - 1) / m_blockBytes + 1)
        * m_blockBytes;
    if (m_freeBytes - taken < m_reserveBytes) {
        qCDebug(lcPlatform) << "keeping the disk's reserve:" << m_freeBytes << "bytes free,"
                            << m_reserveBytes << "kept free, a write of" << bytesToAdd << "refused";
        return false;
    }
    m_freeBytes -= taken;
    return true;
}
