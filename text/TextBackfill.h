#pragma once

#include "index/ScreenText.h"

#include <QString>

#include <optional>

class FileFinder;
class FileSystem;
class FrameIndex;
class ImageDecoder;
class ReaderProcess;
class RunCatalogue;
class TextStore;

// Reads the text of frames that were recorded without it (the reader was busy, off or missing,
// the frames are older than the text reading, or were kept from an earlier run), newest first:
// the current run, then the kept runs from the newest. Only the frames are there to read: each
// picture is a frame at the recorder's size, read whole, and its text stands for the frames after
// it up to kFramesPerPicture, as for the frames the live reading did not reach.
class TextBackfill {
public:
    static constexpr qint32 kFramesPerPicture = 100; // 30 s of recording

    struct Sources {
        TextStore& store;
        FileSystem& files;
        FileFinder& finder;
        ImageDecoder& decoder;
        RunCatalogue& runs;
        // When the pictures were captured (FrameTime): selected for each run read, so one of the
        // backfill's own, not the recorder's.
        FrameIndex& index;
    };
    explicit TextBackfill(Sources sources);

    struct Step {
        QString runDirectory; // a path text
        FrameRange frames; // the picture of frames.first stands for all of them
        int remaining = 0; // pictures left to read in all runs, this one included
    };
    // What to read next; none when every frame of every run has its text.
    std::optional<Step> next();
    // Reads the step's picture with reader and stores its text; false when the reader gave no
    // answer (the frames stay unread). A frame that is gone or does not decode counts as read,
    // without text.
    bool read(const Step& step, ReaderProcess& reader);

private:
    Sources m_sources;
    quint32 m_requests = 0;
};
