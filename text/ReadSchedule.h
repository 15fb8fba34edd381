#pragma once

#include "text/ScreenMirror.h"

#include <QRect>
#include <QSize>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

// When each part of the screen is to be read again, tile by tile (ScreenMirror's tiles): a tile
// that changed is read once it has stayed unchanged for `settle` (a page being scrolled, a window
// being switched to is read where it stops, not at every step on the way; one that never stops is
// read `busyEvery` after it began to change), then at most once every `every`; one that changed
// more than once
// between its reads, twice running (a video, an animation, fast typing), at most once every
// `busyEvery`. A tile read keeps the box of what changed in it and the newest frame that changed
// it until it is due, so that text that stays for longer than `every` is always read, with the
// frame it was first shown at. A busy tile is not even copied into the mirror between its reads.
class ReadSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // Changes between two reads of a tile that make it busy: it did not settle between them.
    static constexpr int kBusyChanges = 2;

    ReadSchedule(std::chrono::milliseconds every, std::chrono::milliseconds busyEvery,
        std::chrono::milliseconds settle = {});

    // A screen of size: every tile unchanged and due at its next change.
    void reset(QSize size);
    // What the mirror is to copy of the next picture, seen at now: nothing of a busy tile that is
    // not due yet (its changes then cost the recorder nothing), all of one left out before that is.
    void plan(Clock::time_point now, std::vector<ScreenMirror::TileCopy>& plan) const;
    // The mirror copied a picture of frame, captured at capturedMs, whose grab reported reported,
    // as plan said (or, empty, all that was reported), and found changed (ScreenMirror::update).
    void copied(const QRect& reported, const std::vector<ScreenMirror::TileCopy>& plan,
        const std::vector<QRect>& changed, qint32 frame, qint64 capturedMs);
    // box (screen coordinates) changed at frame, captured at capturedMs.
    void changed(const QRect& box, qint32 frame, qint64 capturedMs);

    struct Due {
        QRect area; // what changed in tiles that touch each other and are due together
        qint32 frame = 0; // the newest frame that changed it, and when it was captured
        qint64 capturedMs = 0;
    };
    // The areas due for reading at now, each a group of changed tiles that touch, all of them
    // due; their tiles are then unchanged and next due as the pacing says.
    std::vector<Due> takeDue(Clock::time_point now);
    // When the next changed tile is due; none when no tile changed. A busy tile left out of the
    // mirror waits for the next picture instead, whenever that comes.
    std::optional<Clock::time_point> nextDue() const;
    // Whether some tile changed since it was last read.
    bool pending() const;

private:
    struct Tile;
    // When tile, which changed, may be read: once the pacing allows and it has settled.
    Clock::time_point dueAt(const Tile& tile) const;
    // The changed tiles in groups that touch, by index: a change is read whole, once every tile
    // of it may be (a page scrolled settles when its last line does, not line by line).
    std::vector<std::vector<int>> changedGroups() const;
    Clock::time_point dueAt(const std::vector<int>& group) const;

    struct Tile {
        QRect changed; // null when nothing changed since it was last read
        qint32 frame = 0;
        qint64 capturedMs = 0;
        int changes = 0; // calls of changed() since it was last read
        int busyReads = 0; // reads in a row that found it busy
        Clock::time_point readAfter {};
        Clock::time_point firstChangedAt {}; // since it was last read
        Clock::time_point changedAt {};
        // Left out of the mirror at frame (captured at capturedMs), since its last read.
        bool leftOut = false;
        qint32 leftOutFrame = 0;
        qint64 leftOutMs = 0;
    };

    std::chrono::milliseconds m_every;
    std::chrono::milliseconds m_busyEvery;
    std::chrono::milliseconds m_settle;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<Tile> m_tiles;
};
