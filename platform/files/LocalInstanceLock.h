#pragma once

#include "platform/files/FileDescriptor.h"
#include "platform/files/InstanceLock.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"

#include <QString>

// InstanceLock on this machine: flock(LOCK_EX | LOCK_NB) on a lock file in a folder, held while
// this object lives. It has path mapping and file operations of its own, as it is taken before
// anything else of the program touches the folder.
//
// The lock file is opened for reading only, never written or truncated, and holds nothing: the
// lock is the whole message. It is made 0600, and a symbolic link under its name is replaced by
// the file, never followed.
class LocalInstanceLock : public InstanceLock {
public:
    // homeDirectory: what D: stands for. folder: the folder locked (its identity is folderKey());
    // lockPath: the lock file, in folder or a folder below it. The folders are made (0700) when
    // missing.
    LocalInstanceLock(const QString& homeDirectory, QString folder, QString lockPath);

    Outcome take() override;
    void release() override;
    QString folderKey() const override { return m_folderKey; }

private:
    // The lock file open, made when missing; invalid (errno set) when there is no file to open.
    FileDescriptor openLockFile(int directoryFd, const QByteArray& name) const;
    // Removes the symbolic link under name, and nothing else that may have taken its place.
    static void removeLink(int directoryFd, const QByteArray& name);

    PathMapping m_paths;
    LocalFileSystem m_files { m_paths };
    QString m_folder;
    QString m_lockPath;
    QString m_folderKey;
    FileDescriptor m_lock;
};
