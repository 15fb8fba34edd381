#pragma once

#include "platform/files/PathMapping.h"
#include "platform/files/RunFolders.h"

// RunFolders on this machine's file system, through the path mapping.
class LocalRunFolders : public RunFolders {
public:
    explicit LocalRunFolders(const PathMapping& paths);

    std::vector<Frame> frames(const QString& folder) override;
    QStringList folders(const QString& folder) override;
    std::unique_ptr<Mover> mover(const QString& folder, const QString& toFolder) override;
    std::unique_ptr<Lock> lock(const QString& folder) override;
    std::unique_ptr<Lock> share(const QString& folder) override;
    bool copyFolder(const QString& folder, const QString& toFolder,
        const std::function<bool()>& stop, QString& error) override;
    bool flush(const QString& folder) override;
    bool removeFolder(const QString& folder) override;
    std::int64_t fileSystemBytes(const QString& folder) override;
    bool roomFor(const QString& folder, std::int64_t bytes) override;

    // The frame number of a name ("截图12.jpg", ".jpg" in any case), 0 for any other name.
    static qint32 frameNumber(const QString& name);

private:
    // The folder a path text reaches (a symbolic link to one followed), open; invalid when none.
    FileDescriptor openFolder(const QString& folder) const;
    // A lock of kind (LOCK_EX, LOCK_SH) on the folder, taken without waiting.
    std::unique_ptr<Lock> lockFolder(const QString& folder, int kind);

    const PathMapping& m_paths;
};
