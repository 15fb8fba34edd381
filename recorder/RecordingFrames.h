#pragma once

#include "index/FrameIndex.h"
#include "platform/PlatformServices.h"
#include "platform/capture/ScreenGrabber.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// The frames of the recording that runs. Every number a tick takes gets a file that shows the
// screen at or after that tick: the new picture, converted; else the frame before it under the new
// name (a hard link: a directory entry and no data), the same picture when the screen did not
// change and a held one when nothing new could be captured or written. Only where not even that
// can be written (a full disk, a folder that cannot be written) is a number left without a file.
// Each frame goes into the index with its capture time and kind.
class RecordingFrames {
public:
    // What became of a tick's number.
    struct Written {
        enum class Outcome {
            Frame, // the number has its file
            NoFile, // nothing could be written: the number stays without a file
            // Nothing to write and no frame of this recording to hold, or a frame of the run
            // before still has the number: give it back.
            NotTaken,
        };
        Outcome outcome = Outcome::NoFile;
        FrameKind kind = FrameKind::Held;
        // A new picture was there and could not be written; belowReserve says whether the free
        // space was at the disk's reserve.
        bool pictureRefused = false;
        bool belowReserve = false;
    };

    explicit RecordingFrames(const PlatformServices& platform);

    // A recording starts: nothing of an earlier one is held, and its first picture is written even
    // below the disk's reserve (one frame is small against any reserve), so that the ticks after it
    // have a picture to hold.
    void start(qint64 startedMs);

    // Writes frame number from capture, taken at capturedMs, and enters it in the index.
    Written write(qint32 number, const ScreenCapture& capture, qint64 capturedMs);
    // The session is locked at capturedMs: frame number holds the last frame, nothing captured,
    // and goes into the index as paused. Not taken before the recording's first frame.
    Written pause(qint32 number, qint64 capturedMs);
    // The recording's frames from some number on were forgotten (RecentForgetting): the last one
    // no longer shows the grabber's last picture, and its file is another.
    void lastFrameForgotten();

private:
    // Frame number has its file at destination, of that kind: it is the last frame now, and goes
    // into the index.
    void entered(qint32 number, const QString& destination, FrameKind kind, qint64 capturedMs);
    bool writePicture(const QString& destination, const QByteArray& bitmap);
    bool holdLastFrame(const QString& destination);

    PlatformServices m_platform;
    // The last frame of this recording that has a file, 0 before the first.
    qint32 m_lastFrame = 0;
    // Whether that frame shows the grabber's last picture (what "the same picture" refers to).
    bool m_lastFrameIsCurrent = false;
    // What its file is, and whether this tick's frame became a second name of it.
    std::optional<FileInfo> m_lastFile;
    bool m_linked = false;
    QByteArray m_copy; // a frame's bytes, where the file system has no hard links
};
