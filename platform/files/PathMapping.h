#pragma once

#include "platform/files/FileDescriptor.h"

#include <QString>

#include <ctime>
#include <mutex>
#include <vector>

#include <sys/types.h>

struct stat;

// Maps the program's path texts ("D:\Ostrel\截图1.jpg") onto this file system: the drive D: is the
// user's home directory, backslashes separate names, and names below home match without regard to
// case, as on the file system the texts were written for (CaseInsensitivePath::findEntry: one text
// reaches one entry, whatever other spellings lie in the directory).
class PathMapping {
public:
    explicit PathMapping(QString homeDirectory);

    // HOME, or the password database's entry when HOME is unset.
    static QString userHomeDirectory();

    // The local path with every name as written.
    QString localPath(const QString& pathText) const;

    // A local path cut before its last name.
    struct Split {
        QString directory;
        QString name;
    };
    static Split split(const QString& localPath);

    // The directory at a local path, open for use with the *at calls (O_PATH); none when it is
    // missing. Symbolic links to directories are followed.
    FileDescriptor openDirectory(const QString& localDirectory) const;

    // Where a path text leads: its directory, open, and the name there of the entry the text
    // reaches, or the last name as written when there is none (exists false). When info is given
    // and the entry exists, it receives the entry's own status (lstat).
    struct Place {
        FileDescriptor directory; // invalid when the directory is missing
        QString name;
        bool exists = false;
    };
    Place locate(const QString& pathText, struct stat* info = nullptr) const;

private:
    // The entry that a directory's name reaches, looked up again only when the directory that
    // holds it changes (its modification time): spelling out "Ostrel" costs dozens of lstat calls,
    // and every file operation passes through it.
    QString directoryEntry(int parentFd, const QString& name) const;
    struct KnownEntry {
        dev_t device;
        ino_t inode;
        timespec modified;
        QString name;
        QString entry;
    };

    QString m_home;
    mutable std::mutex m_knownMutex;
    mutable std::vector<KnownEntry> m_known;
};
