#pragma once

#include "platform/files/RunFolders.h"

#include <QString>

#include <memory>

class FileSystem;

// The hidden folders that runs are kept through: named so that no other keeper, and no folder left
// by an earlier one, has the name; made under a name that recovery passes by (kMakingPrefix) and
// locked before they take their own, so that another process's recovery never takes a folder being
// made for one left behind.
class HiddenFolders {
public:
    // A run on its way to being kept: set aside from the frame folder, or a part of one.
    static inline const QString kKeepingPrefix = QStringLiteral(".keeping-");
    // A folder being made, or a run being copied to another disk.
    static inline const QString kMakingPrefix = QStringLiteral(".making-");

    struct Made {
        QString folder; // a path text; empty when it could not be made
        std::unique_ptr<RunFolders::Lock> lock;
        QString error;
    };

    HiddenFolders(FileSystem& files, RunFolders& folders);

    // Makes a folder in parent (a path text, made where missing) named prefix and a unique name,
    // locked: kKeepingPrefix for a run's folder, kMakingPrefix for one that takes its name later.
    Made make(const QString& parent, const QString& prefix);

    // The last name of a path text.
    static QString lastName(const QString& pathText);
    static QString child(const QString& parent, const QString& name);

private:
    FileSystem& m_files;
    RunFolders& m_folders;
};
