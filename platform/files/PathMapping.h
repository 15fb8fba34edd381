#pragma once

#include "platform/files/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/types.h>

struct stat;

// Maps the program's path texts ("D:\Ostrel\截图1.jpg") onto this file system: the drive D: is the
// user's home directory, backslashes separate names, and names below home match without regard to
// case, as on the file system the texts were written for (CaseInsensitivePath::findEntry: one text
// reaches one entry, whatever other spellings lie in the directory).
// A directory open for use with the *at calls (O_PATH), which the path mapping and those it gave it
// to hold together; closed when the last lets go.
class SharedDirectory {
public:
    SharedDirectory() = default;
    explicit SharedDirectory(std::shared_ptr<const FileDescriptor> directory)
        : m_directory(std::move(directory))
    {
    }
    bool valid() const { return m_directory && m_directory->valid(); }
    int get() const { return m_directory ? m_directory->get() : -1; }

private:
    std::shared_ptr<const FileDescriptor> m_directory;
};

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

    // The directory at a local path, opened anew for use with the *at calls (O_PATH); none when
    // it is missing. Symbolic links to directories are followed.
    SharedDirectory openDirectory(const QString& localDirectory) const;

    // Where a path text leads: its directory, open (kept open by the mapping for the next file
    // operation there while the path still leads to it), and the name there of the entry the text
    // reaches, or the last name as written when there is none (exists false). When info is given
    // and the entry exists, it receives the entry's own status (lstat).
    struct Place {
        SharedDirectory directory; // invalid when the directory is missing
        QString name;
        bool exists = false;
    };
    Place locate(const QString& pathText, struct stat* info = nullptr) const;

    // While held (as often as released), the directories that locate() opens stay open for the
    // next operation there; at the last release they are closed (once no one uses them).
    void holdDirectories() const;
    void releaseDirectories() const;
    bool holdsDirectories() const;

private:
    // A directory opened before, kept open with what shows that its path still leads to it: every
    // directory on the way, as resolved, is still the same one (device and inode), and those that
    // hold a name on the way have not changed since the name was spelled out (modification time).
    // Checking costs a stat for each, where opening anew costs an open, a stat and a close for each
    // (with the frame folder, two calls instead of five, for every file operation of a tick).
    struct Waypoint {
        QByteArray path; // local, as resolved
        dev_t device;
        ino_t inode;
        timespec modified;
        bool holdsNextName;
    };
    struct OpenedDirectory {
        QString localDirectory;
        std::vector<Waypoint> waypoints;
        std::shared_ptr<const FileDescriptor> directory;
    };
    OpenedDirectory openAnew(const QString& localDirectory) const;
    SharedDirectory reuseDirectory(const QString& localDirectory) const;
    SharedDirectory openedBefore(const QString& localDirectory) const;
    void rememberOpened(OpenedDirectory opened) const;
    static bool stillLeadsThere(const std::vector<Waypoint>& waypoints);

    // The entry that a directory's name reaches, looked up again only when the directory that
    // holds it changes (its modification time): spelling out "Ostrel" costs dozens of lstat calls,
    // and every file operation passes through it.
    QString directoryEntry(const struct stat& parent, int parentFd, const QString& name) const;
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
    mutable std::mutex m_openedMutex;
    mutable int m_holds = 0;
    mutable std::vector<OpenedDirectory> m_opened;
};
