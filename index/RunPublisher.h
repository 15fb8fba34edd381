#pragma once

#include <QString>

#include <functional>
#include <optional>

class FileSystem;
class HiddenFolders;
class KeptRunList;
class RunFolders;
struct KeptRun;

// Makes a whole run, in a hidden folder on the frame folder's own file system, a kept run: its
// folder takes the run's name (the local time of its first frame, with " (2)" … where two begin in
// the same second) among the kept runs. Where those are on another file system (a symbolic link
// or a mount that keeps them off a small disk), it is copied there under a hidden name, written
// through to that disk, named, and only then removed here; the index's rows follow the copies.
class RunPublisher {
public:
    RunPublisher(FileSystem& files, RunFolders& folders, HiddenFolders& hidden, KeptRunList& list);

    struct Outcome {
        QString name; // the kept run's, empty when the run is not kept (yet)
        QString error; // why not
        bool copied = false; // to another disk
    };
    Outcome publish(
        const QString& folder, const KeptRun& summary, const std::function<bool()>& stop);

    // The kept run that folder was copied to and named, where a kill came before folder was
    // removed; empty for none.
    QString copiedAs(const QString& folder);
    // Where a copy under way says it comes from (a hidden folder of the kept runs, kMakingPrefix);
    // empty for none.
    QString copySource(const QString& copy);

private:
    Outcome copyAcross(
        const QString& folder, const KeptRun& summary, const std::function<bool()>& stop);
    // Gives folder (in parent) the first free name of those for firstMs among the kept runs;
    // nothing where they are on another file system, which no rename reaches.
    std::optional<Outcome> name(const QString& parent, const QString& folder, qint64 firstMs);

    FileSystem& m_files;
    RunFolders& m_folders;
    HiddenFolders& m_hidden;
    KeptRunList& m_list;
};
