#pragma once

#include "platform/files/FileSystem.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What keeping earlier runs needs of the file system beyond single files: the frames a folder
// holds, entries moved from one folder to another under a new name, folders listed, locked, copied
// to another file system and removed whole. Folders are path texts ("D:\Ostrel\以前的录像"); names
// are as on the disk.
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
            Taken, // something has the new name
            OtherDisk, // the two folders are on different file systems (or mounts): no rename
            Refused, // the file system refused it: full, read-only, no permission (error())
        };
        virtual ~Mover() = default;
        // Renames name to toName in the other folder, never replacing what is there.
        virtual Result move(const QString& name, const QString& toName) = 0;
        // Whether both folders could be opened.
        virtual bool valid() const = 0;
        // Why the last move that did not happen did not, in words for the log and the desktop.
        virtual QString error() const = 0;
    };
    virtual std::unique_ptr<Mover> mover(const QString& folder, const QString& toFolder) = 0;

    // A lock (flock) on a folder, held while the returned object lives; null when the folder is
    // missing or another holder's lock excludes it. An exclusive lock says that some process is at
    // work in the folder (keeping a run there, or deleting it); a shared one that some process
    // uses it (a player shows it, an export reads it), so that it is not deleted meanwhile.
    class Lock {
    public:
        virtual ~Lock() = default;
    };
    virtual std::unique_ptr<Lock> lock(const QString& folder) = 0;
    virtual std::unique_ptr<Lock> share(const QString& folder) = 0;

    // Copies everything in folder into the empty folder toFolder, which may be on another file
    // system: files as the user's alone (0600, folders 0700), modification times kept, the names
    // of one file as names of one file again where the file system has hard links, each file and
    // folder on the disk (fsync) before this returns true. Follows no symbolic link (links are left
    // out). stop is asked between files. False, with the reason in error, on the first failure or
    // a stop; what was copied stays for the caller to remove.
    virtual bool copyFolder(const QString& folder, const QString& toFolder,
        const std::function<bool()>& stop, QString& error)
        = 0;

    // Puts the folder's entries on the disk (fsync), so that what was renamed into it outlasts a
    // power cut.
    virtual bool flush(const QString& folder) = 0;

    // Removes a folder and everything in it, following no symbolic link; a folder that is a
    // symbolic link loses the link only.
    virtual bool removeFolder(const QString& folder) = 0;
    // The size of the file system that holds folder, in bytes; 0 when unknown.
    virtual std::int64_t fileSystemBytes(const QString& folder) = 0;
    // Whether bytes more fit on the file system that holds folder and leave its reserve of free
    // space (FileSystem's) free; true where the free space cannot be told.
    virtual bool roomFor(const QString& folder, std::int64_t bytes) = 0;
};
