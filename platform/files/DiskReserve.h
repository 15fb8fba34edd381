#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include <sys/types.h>

struct stat;

// Keeps the program's writes from filling a file system: a write may go ahead only while the free
// space left after it stays at or above a reserve, the smaller of 15 % of the file system and
// 4 GiB (what system logs keep free by default). The free space is read with one statvfs at most
// per kRefresh and each file system; in between, the bytes allowed since are counted as used.
class DiskReserve {
public:
    static constexpr std::int64_t kReservePercent = 15;
    static constexpr std::int64_t kMaxReserveBytes = std::int64_t(4) << 30;
    static constexpr std::chrono::milliseconds kRefresh { 250 };

    // Whether bytesToAdd more bytes may be written to the file system of the directory open at
    // directoryFd, of which directory is the status. Nothing may be written while the free space
    // is below the reserve.
    bool allows(int directoryFd, const struct stat& directory, std::int64_t bytesToAdd);
    // Whether the free space is at the reserve now: below it, or too close above it for a write of
    // up to kNearBytes (a frame and the scratch bitmap).
    bool isAtReserve(int directoryFd, const struct stat& directory);
    static constexpr std::int64_t kNearBytes = std::int64_t(8) << 20;

    static std::int64_t reserveFor(std::int64_t totalBytes);

private:
    // Reads the free space again when it is due; under m_mutex. False when it cannot be read.
    bool refresh(int directoryFd, const struct stat& directory);

    std::mutex m_mutex;
    dev_t m_device = 0;
    std::chrono::steady_clock::time_point m_readAt {};
    bool m_known = false;
    std::int64_t m_blockBytes = 1;
    std::int64_t m_freeBytes = 0;
    std::int64_t m_reserveBytes = 0;
};
