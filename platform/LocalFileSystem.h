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
    QByteArray readFile(const QString& path) override;

private:
    const PathMapping& m_paths;
};
