#pragma once

#include "index/RunIndexFile.h"
#include "index/RunParts.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class FileSystem;
class HiddenFolders;
class RunFolders;
class RunPublisher;
class TextStore;

// Makes the frames of a hidden folder (a run set aside from the frame folder, or what a kill left
// of one) kept runs, as RunParts divides them: a number without a file first given the frame before
// it, held; then a folder that holds one run from frame 1 is named as it is, with its index, and
// every other run moves to a folder of its own, its index (frames, recordings, text) written
// before its frames arrive, renumbered from 1. Each part's index says where its frames come from,
// so that a kill while they move is finished by moving the rest (KeepingRecovery).
class RunSplitter {
public:
    // The runs of a folder, each its frames by number.
    using Runs = std::vector<std::vector<RunParts::Entry>>;

    // text: where the text of the runs is forgotten before they are kept ([search]
    // read-text=false); null to keep it.
    RunSplitter(FileSystem& files, RunFolders& folders, HiddenFolders& hidden,
        RunPublisher& publisher, TextStore* forgetTextIn);

    struct Outcome {
        QStringList kept; // the names of the kept runs made
        QString error; // why some of it stays, for the next start
        bool whole = false; // nothing of the folder is left: all of it is kept
    };
    // stop is asked between steps; what a stop leaves is finished by the next call on the folder.
    Outcome finish(const QString& folder, const std::function<bool()>& stop);

    // The index keys of a part: the folder it comes from, and what its numbers were there less
    // theirs now.
    static inline const QString kSourceKey = QStringLiteral("kept-from-folder");
    static inline const QString kBaseKey = QStringLiteral("kept-from-base");

private:
    // Gives the numbers without a file in the runs of folder the frame before them: none there,
    // some given, or they cannot be (a file system without hard links).
    enum class Filled { None, Some, Cannot };
    Filled fillGaps(const QString& folder, const Runs& runs,
        const std::optional<RunIndexFile::Contents>& index);
    // Removes a folder whose frames are all kept elsewhere, or an index without frames.
    bool remove(const QString& folder);

    FileSystem& m_files;
    RunFolders& m_folders;
    HiddenFolders& m_hidden;
    RunPublisher& m_publisher;
    TextStore* m_forgetTextIn;
};
