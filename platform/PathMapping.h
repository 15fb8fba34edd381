#pragma once

#include <QString>

// Maps the program's path texts ("D:\Ostrel\截图1.jpg") onto this file system: the drive D: is the
// user's home directory, backslashes separate names, and names below home match without regard to
// case, as on the file system the texts were written for.
class PathMapping {
public:
    explicit PathMapping(QString homeDirectory);

    // HOME, or the password database's entry when HOME is unset.
    static QString userHomeDirectory();

    // The local path with every name as written.
    QString localPath(const QString& pathText) const;
    // The local path of the existing entry that the text names, or empty when there is none.
    QString existingPath(const QString& pathText) const;
    // Where a write to the text goes: the existing entry whose name matches, else the name as
    // written inside the existing directory; empty when the directory is missing.
    QString writePath(const QString& pathText) const;

    struct Location {
        QString directory; // local path of the directory
        QString name; // the last name as written
    };
    // The directory part as written and the last name.
    Location split(const QString& pathText) const;
    // The same with the directory resolved; its path is empty when it is missing.
    Location locate(const QString& pathText) const;
    // The local path of the existing directory that a local path names without regard to the
    // case of the names below home; empty when one of them is missing.
    QString resolveDirectory(const QString& localDirectory) const;

private:
    QString m_home;
};
