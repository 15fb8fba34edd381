/*
 * Deletes kept runs that break the history limits, and reads those limits from the settings.
 * enforce totals the bytes of every listed run, then walks the runs from oldest to newest. It
 * deletes a run that ended before the keepDays cutoff, or any run while the total is still over
 * the allowed bytes. A run is deleted only if its folder lock can be taken, and a spared run is
 * never even tried. fromSettings keeps the HistoryLimits defaults for any setting that is missing
 * or out of range.
 */
#include "index/RunLimits.h"

#include "frames/FrameStore.h"
#include "index/KeptRunList.h"
#include "index/RunLog.h"
#include "platform/files/RunFolders.h"

#include <QSettings>

#include <algorithm>
#include <memory>

namespace {

// Turns keepDays into a span of time: 7 days is 604,800,000 ms.
constexpr qint64 kMsPerDay = 24LL * 60 * 60 * 1000;

} // namespace

RunLimits::RunLimits(KeptRunList& list, RunFolders& folders)
    : m_list(list)
    , m_folders(folders)
{
}

std::vector<DeletedRun> RunLimits::enforce(
    const HistoryLimits& limits, qint64 nowMs, const QStringList& spared)
{
    std::vector<DeletedRun> deleted;
    std::vector<KeptRun> runs = m_list.list();
    std::int64_t total = 0;
    for (const KeptRun& run : runs)
        total += run.bytes;
    const std::int64_t allowed = m_list.allowedBytes(limits);
    // With keepDays 0 there is no age limit and the cutoff stays 0; with keepDays 30 the cutoff is
    // nowMs less 2,592,000,000.
    const qint64 oldestKeptMs = limits.keepDays > 0 ? nowMs - limits.keepDays * kMsPerDay : 0;
    bool spaceHeld = false; // a run that the space would take is spared: none newer goes for it
    // Oldest first.
    std::reverse(runs.begin(), runs.end());
    for (const KeptRun& run : runs) {
        const bool tooOld = limits.keepDays > 0 && run.lastMs < oldestKeptMs;
        // Once spaceHeld is set, no newer run is deleted for space, only for age.
        const bool overShare = total > allowed && !spaceHeld;
        if (!tooOld && !overShare)
            continue;
        const QString directory = FrameStore::runDirectory(run.name);
        // Held while it goes: no player takes it meanwhile.
        std::unique_ptr<RunFolders::Lock> alone;
        // A spared run gets no lock attempt, so alone stays null and it falls into the
        // kept-for-now branch; a lock that cannot be had means the folder is in use.
        if (!spared.contains(run.name))
            alone = m_folders.lock(directory);
        if (!alone) {
            qCInfo(lcRuns).noquote()
                << QStringLiteral("the kept run \"%1\" is past the limits but %2: kept for now")
                       .arg(run.name,
                           spared.contains(run.name) ? QStringLiteral("was kept just now")
                                                     : QStringLiteral("is in use"));
            // Skipping a run that was only too old leaves spaceHeld as it was, so deletions for
            // space may still pass it.
            spaceHeld = spaceHeld || overShare;
            continue;
        }
        // Age wins as the reason when both hold; the figure recorded is then keepDays, else
        // maxUsePercent.
        const DeletedRun gone { run.name, run.frames, run.bytes, nowMs,
            tooOld ? DeletedRun::Why::TooOld : DeletedRun::Why::OverShare,
            tooOld ? limits.keepDays : limits.maxUsePercent };
        // Even where some of it stays (a file that cannot be removed), some of it went: told all
        // the same.
        const bool whole = m_folders.removeFolder(directory);
        // A run of 56,789,000 bytes logs as 56.8 MB; "some of " goes before "the kept run" where
        // removeFolder reported the folder not wholly gone.
        qCInfo(lcRuns).noquote() << QStringLiteral(
            "deleted %5the kept run \"%1\" (%2 frames, %3 MB): %4")
                                        .arg(run.name)
                                        .arg(run.frames)
                                        .arg(double(run.bytes) / 1e6, 0, 'f', 1)
                                        .arg(gone.reason())
                                        .arg(whole ? QString() : QStringLiteral("some of "));
        deleted.push_back(gone);
        // Taken off even where some files stayed, so the runs after it are judged as if this one
        // had gone whole.
        total -= run.bytes;
    }
    return deleted;
}

HistoryLimits HistoryLimits::fromSettings()
{
    HistoryLimits limits;
    // The native format here is the INI text of ~/.config/lumetra/lumetra.conf.
    const QSettings settings(QStringLiteral("lumetra"), QStringLiteral("lumetra"));
    bool ok = false;
    // toInt leaves ok false for a missing or non-numeric value; a percent outside 0 to 100, or
    // negative days, also leaves the default.
    const int percent = settings.value(QStringLiteral("history/max-use-percent")).toInt(&ok);
    if (ok && percent >= 0 && percent <= 100)
        limits.maxUsePercent = percent;
    const int days = settings.value(QStringLiteral("history/keep-days")).toInt(&ok);
    if (ok && days >= 0)
        limits.keepDays = days;
    return limits;
}
