#pragma once

#include "platform/PlatformServices.h"

#include <QString>
#include <QtGlobal>

class SqliteTextStore;

// Takes back what was recorded lately: the frames captured since a time, in the current run and in
// the kept runs the stretch reaches, become second names of the frame just before the stretch (a
// hard link, replacing each file whole: no number is ever without its file), are marked forgotten
// in their run's index, and their text is deleted so that the index's files keep no copy. The
// stretch goes back from now, so it reaches the end of every run it touches: where it begins a
// run, nothing of that run is outside it, and its frames become one plain black picture rather
// than go, so that the run keeps every number (a recorder goes on numbering after them) and
// nothing of what it showed. Exported videos are not touched. A step that fails is told, and
// nothing after it acts as if it had succeeded.
class RecentForgetting {
public:
    struct Outcome {
        bool succeeded = true;
        int frames = 0; // forgotten, over every run
        int runs = 0; // that had frames in the stretch
    };

    explicit RecentForgetting(const PlatformServices& platform);

    Outcome forgetSince(qint64 fromMs);

    // How a duration reads in the messages: "15 分钟", "2 小时".
    static QString durationText(qint64 durationMs);

private:
    bool forgetInRun(
        SqliteTextStore& store, const QString& runDirectory, qint64 fromMs, Outcome& outcome);
    bool placeBlankFrame(const QString& path);

    PlatformServices m_platform;
};
