#pragma once

#include "index/ScreenText.h"

#include <QList>
#include <QString>

#include <optional>

// The text of a run's frames, stretch by stretch, in the run's index (derived data like the rest
// of it). Runs are named by their folder's path text (FrameStore::frameDirectory, or a kept run's
// folder). Every call may fail (no index, locked, damaged): it then stores or finds nothing, logs
// why, and a damaged index is started anew (SqliteFrameIndex's rules).
class TextStore {
public:
    virtual ~TextStore() = default;

    // The run's frames from text.firstFrame show text. With text.lastFrame 0, the stretch is
    // open: it ends where the next one begins, or at the run's last frame. An open stretch before
    // it ends at text.firstFrame - 1. Where the text is the same as the stretch just before, that
    // stretch goes on instead and nothing new is stored.
    virtual void recordText(const QString& runDirectory, const ScreenText& text) = 0;
    // The stretch that frame belongs to, if any.
    virtual std::optional<ScreenText> textAt(const QString& runDirectory, qint32 frame) = 0;
    // The frames from 1 to lastFrame that no stretch covers, newest first.
    virtual QList<FrameRange> unreadFrames(const QString& runDirectory, qint32 lastFrame) = 0;
    // Deletes every stretch of the run ([search] read-text=false).
    virtual void forgetText(const QString& runDirectory) = 0;
};
