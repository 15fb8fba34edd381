#pragma once

#include "index/RunCatalogue.h"

#include <QStringList>

#include <vector>

class KeptRunList;
class RunFolders;

// The limits of the history ([history] max-use-percent and keep-days), applied to the kept runs.
class RunLimits {
public:
    RunLimits(KeptRunList& list, RunFolders& folders);

    // Deletes kept runs past the limits, whole and oldest first: those that ended more than
    // keepDays before nowMs, then the oldest while all together take more than allowed. Never a
    // run of spared (kept since the program started) nor one in use (a player shows it, an export
    // reads it); the deletions for space stop at such a run, so that none goes before an older
    // one. Each deletion is logged; returns them.
    std::vector<DeletedRun> enforce(
        const HistoryLimits& limits, qint64 nowMs, const QStringList& spared);

private:
    KeptRunList& m_list;
    RunFolders& m_folders;
};
