#pragma once

#include "platform/FileSystem.h"
#include "platform/PathMapping.h"

class LocalFileSystem : public FileSystem {
public:
    explicit LocalFileSystem(const PathMapping& paths);

    // Makes the last directory of the path; true when it exists afterwards.
    bool makeDirectory(const QString& path) override;
    // Overwrites the file in place, so that its blocks are reused from one capture to the next.
    bool writeFile(const QString& path, const QByteArray& bytes) override;
    // Files larger than kMaxReadBytes read as unreadable: a frame is a few hundred kilobytes, and
    // whatever else lies in the folder under a frame's name must not take the memory.
    QByteArray readFile(const QString& path) override;
    static constexpr qint64 kMaxReadBytes = 64 * 1024 * 1024;

private:
    const PathMapping& m_paths;
};
