#pragma once

#include "platform/files/FileSystem.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// What keeping earlier runs needs of the file system beyond single files: the frames a folder
// holds, entries moved from one folder to another under a new name, folders listed, locked and
// removed whole. Folders are path texts ("D:\Ostrel\以前的录像"); names are as on the disk.
class RunFolders {
public:
    virtual ~RunFolders() = default;

    struct Frame {
        qint32 number = 0;
        QString name; // as on the disk: "截图12.jpg", or another case spelling of ".jpg"
        FileInfo info; // the entry's own (lstat)
        std::int64_t allocatedBytes = 0; // the disk space its file takes
    };
    // The frames in a folder (截图N.jpg with N from 1 in plain decimal digits, ".jpg" in any case),
    // by number; symbolic links and whatever is no regular file are left out.
    virtual std::vector<Frame> frames(const QString& folder) = 0;
    // The names of the folders in a folder, hidden ones too; symbolic links are not followed.
    virtual QStringList folders(const QString& folder) = 0;

    // Moves entries from one folder to another, both kept open while the mover lives.
    class Mover {
    public:
        enum class Result {
            Moved,
            Missing, // nothing had that name
            Refused, // something has the new name, or the move is not possible (another disk)
        };
        virtual ~Mover() = default;
        // Renames name to toName in the other folder, never replacing what is there.
        virtual Result move(const QString& name, const QString& toName) = 0;
        // Whether both folders could be opened.
        virtual bool valid() const = 0;
    };
    virtual std::unique_ptr<Mover> mover(const QString& folder, const QString& toFolder) = 0;

    // An exclusive lock (flock) on a folder, held while the returned object lives; null when
    // another holder has it (some process is at work there) or the folder is missing.
    class Lock {
    public:
        virtual ~Lock() = default;
    };
    virtual std::unique_ptr<Lock> lock(const QString& folder) = 0;

    // Removes a folder and everything in it, following no symbolic link; a folder that is a
    // symbolic link loses the link only.
    virtual bool removeFolder(const QString& folder) = 0;
    // The size of the file system that holds folder, in bytes; 0 when unknown.
    virtual std::int64_t fileSystemBytes(const QString& folder) = 0;
};
