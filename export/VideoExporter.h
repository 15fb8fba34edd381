#pragma once

#include "frames/FrameStore.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <stop_token>

class FileSystem;

// What to export: which frames, to which file, at which pace.
struct ExportSettings {
    QString outputPath; // a local path; the file is made there, mode 0600
    // The run whose frames are exported (a path text): the current one, or a kept one.
    QString runDirectory = FrameStore::frameDirectory;
    qint32 firstFrame = 1;
    qint32 lastFrame = 0; // inclusive
    int framesPerSecond = kDefaultFramesPerSecond;
    // Every frame of a still screen, rather than at most a second of video per still stretch.
    bool keepStill = false;

    // A frame is 0.3 s of the day: at 30 frames a second, a second of video is 9 s.
    static constexpr int kDefaultFramesPerSecond = 30;
    static constexpr int kMaxFramesPerSecond = 120;
};

enum class ExportFailure {
    None,
    Cancelled,
    NoReadableFrame, // not one frame of the range could be read and decoded
    CannotCreate, // the file cannot be made in the chosen folder
    DiskFull,
    CannotWrite, // another error of the disk
    EncoderFailed,
};

struct ExportResult {
    ExportFailure failure = ExportFailure::None;
    QString detail; // the system's or the encoder's words for the cause, when it has some
    qint32 videoFrames = 0;

    bool succeeded() const { return failure == ExportFailure::None; }
};

// Exports a range of the recording as an H.264 video in an MP4 file (yuv420p at the frames' size,
// the index in front so that a browser plays it while it loads). Frames are read through the file
// interface by their names in the frame store. A still stretch (frames that are the frame before:
// a hard link to it, or the same bytes) gives at most a second of video unless keepStill is set;
// a frame that is missing or does not decode shows the last one that did. The video is written to
// a temporary file in the chosen folder and takes its name only when it is whole: a cancel, a
// failure or a kill leaves the name as it was.
class VideoExporter {
public:
    // Called after each frame of the range, with the number of frames done so far.
    using Progress = std::function<void(qint32 framesDone)>;

    explicit VideoExporter(FileSystem& files);

    // Runs on the calling thread until done, failed or stopped (checked between frames).
    ExportResult run(const ExportSettings& settings, const Progress& progress = {},
        const std::stop_token& stop = {}) const;

private:
    FileSystem& m_files;
};
