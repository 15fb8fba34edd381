#pragma once

#include "platform/capture/ScreenGrabber.h"

#include <QString>
#include <QtGlobal>

// Reads the text of the recorded screens, for the search. The recorder hands it every tick's
// outcome and never waits on it: what it keeps of a picture is copied before the call returns,
// and the reading happens elsewhere, when the machine has time for it.
class TextReading {
public:
    virtual ~TextReading() = default;

    // Whether it reads anything: only then do new pictures need the screen's own pixels.
    virtual bool wantsPictures() const = 0;

    // A recording of the run in runDirectory (a path text) starts or stops.
    virtual void recordingStarted(const QString& runDirectory) = 0;
    virtual void recordingStopped() = 0;
    // The screen at frame number's tick, a new picture captured at capturedMs: handed over for
    // every tick that captured one and kept its number, whether its frame shows it or not (held
    // at the disk's reserve, or left without a file), so that the text stored for a frame is the
    // screen's at its tick. A tick with the same picture as the one before, or none, hands nothing.
    virtual void pictureTaken(qint32 frame, qint64 capturedMs, const ScreenPixels& screen) = 0;
};

// For those that read nothing (tests of other parts, benchmarks, [search] read-text=false).
class NoTextReading : public TextReading {
public:
    bool wantsPictures() const override { return false; }
    void recordingStarted(const QString&) override { }
    void recordingStopped() override { }
    void pictureTaken(qint32, qint64, const ScreenPixels&) override { }
};
