#pragma once

#include "platform/files/RunFolders.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class FileSystem;
class RunPublisher;
class RunSplitter;

// Finishes what a keeping that was cut short (a kill, a power cut, a full disk) left, in the
// hidden folders that no process is at work in: the index files that had not all moved yet, the
// frames of a run still where they were taken from (the frame folder, or the folder a part was
// taken from: those its index describes), a copy to another disk that had not been named (removed:
// its original is whole), one that had (the original removed); then each is kept as any other.
class KeepingRecovery {
public:
    KeepingRecovery(
        FileSystem& files, RunFolders& folders, RunPublisher& publisher, RunSplitter& splitter);
    ~KeepingRecovery();
    KeepingRecovery(const KeepingRecovery&) = delete;
    KeepingRecovery& operator=(const KeepingRecovery&) = delete;

    // Takes the folders that no one is at work in, and moves the rest of an index that a kill cut
    // off in the middle of its move to the run it belongs to. A few calls: the recorder runs it
    // before it sets a run aside itself. Whether any run was left, whose frames may still be in the
    // frame folder.
    bool take();
    // Moves back into them the frames that are theirs; then they may be finished. False where a
    // frame could not be moved (they then stay for the next start).
    bool reunite();
    // Keeps what they hold, and lets them go. Returns the names of the runs kept.
    QStringList finish(const std::function<bool()>& stop);

    // Moves into folder the frames of source that its index describes under their number less
    // base; false where one could not be moved.
    bool reunite(const QString& folder, const QString& source, qint32 base);

private:
    struct Left {
        QString folder;
        std::unique_ptr<RunFolders::Lock> lock;
        QString source; // where the rest of its frames are
        qint32 base = 0;
        bool making = false; // a folder being made, or a copy to another disk
        bool stuck = false; // some of its frames could not be moved back
    };
    void completeIndexMove(const QString& folder);
    // Whether the folder needs no keeping: a copy cut short, or the original of a copy that was
    // named (both removed).
    bool settled(const Left& left);

    FileSystem& m_files;
    RunFolders& m_folders;
    RunPublisher& m_publisher;
    RunSplitter& m_splitter;
    std::vector<Left> m_left;
};
