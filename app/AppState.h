#pragma once

#include <QtGlobal>

// The one record of the process. Every handler reads and writes these fields directly; handlers
// run one at a time on the event thread, so nothing here needs a lock.
struct AppState {
    qint32 recording = 0; // 1 while the capture timer is meant to run
    qint32 speed = 0; // playback speed factor
    qint32 currentFrame = 0; // frame the player shows next, or has just shown
    qint32 frameLimit = 0; // one past the last frame found by the probe
    qint32 playing = 0; // 1 while playback is meant to run
    qint32 shotNumber = 0; // last frame captured; never reset while the process lives
};

// Flips a two-state flag as (old AND 1) XOR 1 and returns the new value, so that a flag holds 0 or
// 1 whatever it held before.
inline qint32 toggleFlag(qint32& flag)
{
    flag = (flag & 1) ^ 1;
    return flag;
}
