#pragma once

#include "platform/capture/ScreenGrabber.h"
#include "recorder/RecordingFrames.h"

#include <QString>

class Notifier;

// Tells the person at the desktop, through a notification and never in the windows, when
// recording stops getting new pictures (the X server, the compositor or the screen cast has gone,
// the cast was revoked, captures fail) or stops writing new frames (the disk's reserve, write
// errors): once an episode has lasted a few ticks, and once more when it is over. A tick that
// fails alone says nothing.
class RecordingHealth {
public:
    // Ticks of trouble before a notification: about a second, and some ten seconds for a screen
    // cast that has not sent its first picture yet (the desktop may be asking the user).
    static constexpr int kTroubleTicks = 4;
    static constexpr int kWaitingTicks = 34;

    explicit RecordingHealth(Notifier& notifier);

    // A recording starts: the episodes of the one before are forgotten.
    void start();
    // What a tick that took number got, and what became of it.
    void tick(qint32 number, const ScreenCapture& capture, const RecordingFrames::Written& written);

private:
    struct Episode {
        int ticks = 0; // of trouble, since it began
        bool told = false;
    };
    // One more tick of trouble; tells once the episode has lasted threshold ticks.
    void troubled(Episode& episode, int threshold, const QString& summary, const QString& body);
    void recovered(Episode& episode, const QString& summary, qint32 number);

    Notifier& m_notifier;
    Episode m_capture;
    Episode m_writing;
};
