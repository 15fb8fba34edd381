#pragma once

#include <QtGlobal>

// The runs before the current one (frames numbered from 1 by an earlier start of the program),
// which the current run must not overwrite: they are kept in folders of their own.
class EarlierRuns {
public:
    virtual ~EarlierRuns() = default;

    // A recording starts. At the first since the program started, the current run begins: whatever
    // frames and index the frame folder holds are an earlier run's, and are kept, in the
    // background; returns at once. False while they cannot be set aside (the next recording tries
    // again): the current run must then not use the frame folder's index, which is still theirs,
    // and no frame may be written (makeRoomFor says so).
    virtual bool keep() = 0;
    // Before frame number of the current run is written: no frame of an earlier run may have its
    // name any more. False when one has it and cannot be moved away yet, or the earlier run is not
    // set aside: the frame must then not be written, and its number waits.
    virtual bool makeRoomFor(qint32 number) = 0;
    // At the program's start, in the background: finishes what an interrupted keeping left, and
    // applies the limits of the history.
    virtual void startUp() = 0;
    // Waits until the background work is done (the command line, tests).
    virtual void waitUntilIdle() = 0;
};

// For those that keep nothing (tests of other parts, benchmarks).
class NoEarlierRuns : public EarlierRuns {
public:
    bool keep() override { return true; }
    bool makeRoomFor(qint32 /*number*/) override { return true; }
    void startUp() override { }
    void waitUntilIdle() override { }
};
