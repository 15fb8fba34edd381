#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// One kept run, as its summary tells it.
struct KeptRun {
    QString name; // its folder's name in FrameStore::keptRunsDirectory
    qint64 firstMs = 0; // the capture times of its first and last frame
    qint64 lastMs = 0;
    qint32 frames = 0;
    std::int64_t bytes = 0; // the disk space its files take, a file of many names once
};

// How much of the earlier runs is kept: [history] in the settings.
struct HistoryLimits {
    int maxUsePercent = 10; // of the file system they are on, all kept runs together
    int keepDays = 0; // 0: no limit

    // From ~/.config/lumetra/lumetra.conf, [history] max-use-percent and keep-days; a value that
    // is not a whole number in range keeps its default.
    static HistoryLimits fromSettings();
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
};

// For those that keep nothing (tests of other parts, benchmarks).
class NoKeptRuns : public RunCatalogue {
public:
    std::vector<KeptRun> keptRuns() override { return {}; }
    HistoryLimits limits() const override { return {}; }
    std::int64_t allowedBytes() override { return 0; }
};
