#pragma once

#include "platform/files/FileDescriptor.h"
#include "platform/files/InstanceLock.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"

#include <QString>

// InstanceLock on this machine: flock(LOCK_EX | LOCK_NB) on a lock file in a folder of the user's
// alone (runtimeFolder()), named by the user and the locked folder's device and inode, so that
// every path that leads to the folder meets at one lock. The socket of socketPath() lies beside it.
//
// The lock file is not in the locked folder itself: a descriptor held open there for the program's
// whole life would keep the disk behind the frame folder busy, and a USB disk there could no longer
// be ejected while the program is idle.
//
// The lock file is opened with O_NOFOLLOW, never written or truncated, and holds nothing: the lock
// is the whole message. It is made 0600, and a symbolic link under its name is replaced by the
// file, never followed.
class LocalInstanceLock : public InstanceLock {
public:
    // homeDirectory: what D: stands for. folder: the path text of the folder locked, made (0700)
    // when missing. privateFolder: where the lock file and the socket lie, a local path (see
    // runtimeFolder()); none, and no lock, when it is empty.
    LocalInstanceLock(const QString& homeDirectory, QString folder, QString privateFolder);

    Outcome take() override;
    void release() override;
    QString socketPath() const override;
    // The lock file's local path; empty while take() has not found the folder.
    QString lockPath() const;

    // $XDG_RUNTIME_DIR where it is the user's alone (0700, as the desktop's rules have it), else a
    // folder of the user's own in the temporary folder (lumetra-<uid>, made 0700 and checked to be
    // the user's, closed to others and no link); empty when there is none.
    static QString runtimeFolder();

private:
    // The lock file open, made when missing; invalid (errno set) when there is no file to open.
    static FileDescriptor openLockFile(int folderFd, const QByteArray& name);
    // Removes the symbolic link under name, and nothing else that may have taken its place.
    static void removeLink(int folderFd, const QByteArray& name);

    PathMapping m_paths;
    LocalFileSystem m_files { m_paths };
    QString m_folder;
    QString m_privateFolder;
    QString m_name; // lumetra-<uid>-<device>-<inode>, once the folder is found
    FileDescriptor m_lock;
};
