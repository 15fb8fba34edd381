#pragma once

#include "platform/files/FileSystem.h"

#include <cstdint>
#include <ctime>

#include <sys/stat.h>

// What stat says of a file, as the file interface tells it.
inline std::int64_t nanoseconds(const timespec& time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

inline FileInfo fileInfoOf(const struct stat& info)
{
    return { std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
        nanoseconds(info.st_mtim), nanoseconds(info.st_ctim) };
}
