#pragma once

#include <QtGlobal>

// The runs before the current one (frames numbered from 1 by an earlier start of the program),
// which the current run must not overwrite: they are kept in folders of their own.
class EarlierRuns {
public:
    virtual ~EarlierRuns() = default;

    // The current run begins (the first recording since the program started): whatever frames the
    // frame folder holds are an earlier run's, and are kept, in the background. Returns at once.
    virtual void keep() = 0;
    // Before frame number of the current run is written: no frame of an earlier run may have its
    // name any more. False when one has it and cannot be moved away; the frame must then not be
    // written.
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
    void keep() override { }
    bool makeRoomFor(qint32 /*number*/) override { return true; }
    void startUp() override { }
    void waitUntilIdle() override { }
};
