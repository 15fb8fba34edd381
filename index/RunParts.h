#pragma once

#include "index/FrameIndex.h"
#include "index/RunCatalogue.h"
#include "index/RunIndexFile.h"
#include "platform/files/RunFolders.h"

#include <optional>
#include <vector>

// How the frames of a folder being kept form runs, and what each run takes of the folder's index.
// A folder holds one run, or, where the frame folder held more than one (runs of a version that
// wrote over each other, or one run's frames left by a keeping that a kill cut short beside the
// next run's), several: each becomes a kept run of its own, numbered from 1.
namespace RunParts {

// A frame with what is known of it: from the index where its row still describes the file, else
// from the file.
struct Entry {
    RunFolders::Frame frame;
    qint64 capturedMs = 0;
    FrameKind kind = FrameKind::NewPicture;
    qint64 recording = 0; // the index's recordings row, 0 where unknown
    bool indexed = false;
};

std::vector<Entry> entries(
    std::vector<RunFolders::Frame> frames, const std::optional<RunIndexFile::Contents>& index);

// Where one run ends and the next begins. The index tells where it knows both frames: a later
// number captured in an earlier recording was written over an earlier run by a later one; a step
// of the clock or a number without a file is no end. Frames it does not know end a run where a
// number is missing or the capture time steps back.
std::vector<std::vector<Entry>> split(std::vector<Entry> entries);
// The same, also where a number is missing: for a file system where the missing numbers cannot
// be given the frame before them (no hard links).
std::vector<std::vector<Entry>> splitAtGaps(std::vector<std::vector<Entry>> runs);

// The numbers of a run that no file has.
std::vector<qint32> gaps(const std::vector<Entry>& run);

// What the index of a run renumbered from 1 holds (its numbers less base): the frames (a missing
// number held: the frame before it again), the recordings they were captured in, and the text of
// its frames, cut to them.
RunIndexFile::Contents indexOf(
    const std::vector<Entry>& run, qint32 base, const std::optional<RunIndexFile::Contents>& index);

// The summary of a run whose numbers have no gaps once filled; bytes counts each file once.
KeptRun summarise(const std::vector<Entry>& run);
std::int64_t allocatedBytes(const std::vector<RunFolders::Frame>& frames);

} // namespace RunParts
