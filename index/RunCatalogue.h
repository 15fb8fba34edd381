#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One kept run, as its summary tells it.
struct KeptRun {
    QString name; // its folder's name in FrameStore::keptRunsDirectory
    qint64 firstMs = 0; // the capture times of its first and last frame
    qint64 lastMs = 0;
    qint32 frames = 0;
    std::int64_t bytes = 0; // the disk space its files take, a file of many names once
};

// A kept run that the limits of the history deleted.
struct DeletedRun {
    enum class Why {
        TooOld, // it ended more than keep-days ago
        OverShare, // the kept runs took more than max-use-percent of their disk
    };
    QString name;
    qint32 frames = 0;
    std::int64_t bytes = 0;
    qint64 deletedMs = 0;
    Why why = Why::OverShare;
    int limit = 0; // the days or the percent

    // Why, in a few words: "older than 30 days", "kept runs over 10 % of the disk".
    QString reason() const
    {
        return why == Why::TooOld ? QStringLiteral("older than %1 days").arg(limit)
                                  : QStringLiteral("kept runs over %1 % of the disk").arg(limit);
    }
};

// How much of the earlier runs is kept: [history] in the settings.
struct HistoryLimits {
    int maxUsePercent = 10; // of the file system they are on, all kept runs together
    int keepDays = 0; // 0: no limit

    // From ~/.config/lumetra/lumetra.conf, [history] max-use-percent and keep-days; a value that
    // is not a whole number in range keeps its default.
    static HistoryLimits fromSettings();
};

// A kept run in use: a player shows it, an export reads it. The limits of the history leave it
// alone while this lives.
class RunUse {
public:
    virtual ~RunUse() = default;
};

// The kept runs, as the player and the command line list them.
class RunCatalogue {
public:
    virtual ~RunCatalogue() = default;
    // Newest first.
    virtual std::vector<KeptRun> keptRuns() = 0;
    virtual HistoryLimits limits() const = 0;
    // The disk space that all kept runs may take together.
    virtual std::int64_t allowedBytes() = 0;
    // Marks the run in runDirectory (a path text) in use while the returned object lives; null
    // for the current run, which the limits never delete.
    virtual std::unique_ptr<RunUse> useRun(const QString& runDirectory) = 0;
    // What the limits deleted lately, oldest first.
    virtual std::vector<DeletedRun> deletedRuns() = 0;
};

// For those that keep nothing (tests of other parts, benchmarks).
class NoKeptRuns : public RunCatalogue {
public:
    std::vector<KeptRun> keptRuns() override { return {}; }
    HistoryLimits limits() const override { return {}; }
    std::int64_t allowedBytes() override { return 0; }
    std::unique_ptr<RunUse> useRun(const QString&) override { return nullptr; }
    std::vector<DeletedRun> deletedRuns() override { return {}; }
};
