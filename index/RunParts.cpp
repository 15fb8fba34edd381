/*
 * Turns the frames of a folder being kept into one run or several, and builds each run's share of
 * the index. entries pairs each frame file with its index row where that row still describes the
 * file, else falls back on the file's modification time. split and splitAtGaps cut that sequence
 * into runs, and indexOf renumbers a run from base, filling held frames and carrying recordings
 * and text. summarise and allocatedBytes give a run's times, frame count and space, with each file
 * counted once. The cutting and gap code compares each entry with the one before it, so its
 * results depend on the frames coming in order of number.
 */
#include "index/RunParts.h"

#include <algorithm>
#include <set>
#include <utility>

namespace RunParts {

namespace {

    // An equal number always continues the run. Where both recordings are known, only a recording
    // that is not earlier continues it, so a missing number or a clock step is no end. Otherwise
    // it takes the very next number and a capture time not earlier: before 10 at 5000 ms and entry
    // 11 at 4000 ms start a new run.
    bool followsOn(const Entry& before, const Entry& entry)
    {
        if (entry.frame.number == before.frame.number)
            return true; // another spelling of the same number
        if (before.recording != 0 && entry.recording != 0)
            return entry.recording >= before.recording;
        return entry.frame.number == before.frame.number + 1
            && entry.capturedMs >= before.capturedMs;
    }

    // Whether a stretch of text belongs to the frame it begins at: it was read from that very
    // picture (its capture time is the frame's), or nothing says otherwise.
    bool belongsToItsFrame(
        const RunIndexFile::Text& text, const std::map<qint32, RunIndexFile::Frame>& frames)
    {
        // Text whose first frame has no row in the index is kept, since nothing contradicts it.
        const auto row = frames.find(text.firstFrame);
        return row == frames.end() || row->second.record.capturedMs == text.capturedMs;
    }

} // namespace

std::vector<Entry> entries(
    std::vector<RunFolders::Frame> frames, const std::optional<RunIndexFile::Contents>& index)
{
    std::vector<Entry> found;
    found.reserve(frames.size());
    for (RunFolders::Frame& frame : frames) {
        Entry entry { std::move(frame) };
        // Without an index the iterator is left default and never read, as every use checks index
        // first.
        const auto row = index ? index->frames.find(entry.frame.number)
                               : std::map<qint32, RunIndexFile::Frame>::const_iterator();
        if (index && row != index->frames.end() && row->second.record.describes(entry.frame.info)) {
            entry.capturedMs = row->second.record.capturedMs;
            entry.kind = row->second.record.kind;
            entry.recording = row->second.recording;
            entry.indexed = true;
        } else {
            // Nanoseconds to milliseconds: 5,250,000,000 ns gives 5,250 ms.
            entry.capturedMs = entry.frame.info.modifiedNs / 1'000'000;
            // An unindexed file that is the same file as the frame before it counts as the same
            // picture; any other as a new one.
            entry.kind = !found.empty() && found.back().frame.info.sameFileAs(entry.frame.info)
                ? FrameKind::SamePicture
                : FrameKind::NewPicture;
        }
        found.push_back(std::move(entry));
    }
    return found;
}

std::vector<std::vector<Entry>> split(std::vector<Entry> entries)
{
    std::vector<std::vector<Entry>> runs;
    for (Entry& entry : entries) {
        // A new run begins at the first entry and wherever followsOn rejects an entry after the
        // current run's last.
        if (runs.empty() || !followsOn(runs.back().back(), entry))
            runs.emplace_back();
        runs.back().push_back(std::move(entry));
    }
    return runs;
}

std::vector<std::vector<Entry>> splitAtGaps(std::vector<std::vector<Entry>> runs)
{
    std::vector<std::vector<Entry>> parts;
    for (std::vector<Entry>& run : runs) {
        parts.emplace_back();
        for (Entry& entry : run) {
            // Within each run from split, a number more than one past the previous starts another
            // part: numbers 4, 5, 8 give {4, 5} and {8}.
            if (!parts.back().empty() && entry.frame.number > parts.back().back().frame.number + 1)
                parts.emplace_back();
            parts.back().push_back(std::move(entry));
        }
    }
    return parts;
}

std::vector<qint32> gaps(const std::vector<Entry>& run)
{
    std::vector<qint32> missing;
    // Numbers 3, 4, 7 yield 5 and 6; repeated numbers add nothing.
    for (std::size_t i = 1; i < run.size(); ++i)
        for (qint32 n = run[i - 1].frame.number + 1; n < run[i].frame.number; ++n)
            missing.push_back(n);
    return missing;
}

RunIndexFile::Contents indexOf(
    const std::vector<Entry>& run, qint32 base, const std::optional<RunIndexFile::Contents>& index)
{
    RunIndexFile::Contents contents;
    const Entry* before = nullptr;
    for (const Entry& entry : run) {
        // A second file with the same number adds no row; the first one seen is the one indexed.
        if (before && before->frame.number == entry.frame.number)
            continue;
        // A number without a file takes the frame before it, held: its tick wrote nothing.
        for (qint32 n = before ? before->frame.number + 1 : entry.frame.number;
             n < entry.frame.number; ++n)
            contents.frames[n - base]
                = { { before->capturedMs, FrameKind::Held, before->frame.info.inode,
                        before->frame.info.size, before->frame.info.modifiedNs },
                      before->recording };
        contents.frames[entry.frame.number - base]
            = { { entry.capturedMs, entry.kind, entry.frame.info.inode, entry.frame.info.size,
                    entry.frame.info.modifiedNs },
                  entry.recording };
        // Only recordings the index knows are copied, and a recording shared by several frames is
        // inserted once.
        if (entry.recording != 0 && index) {
            const auto recording = index->recordings.find(entry.recording);
            if (recording != index->recordings.end())
                contents.recordings.insert(*recording);
        }
        before = &entry;
    }
    // Without an index there is no text to carry, and an empty run has no front to read.
    if (!index || run.empty())
        return contents;

    const qint32 first = run.front().frame.number;
    const qint32 last = run.back().frame.number;
    const std::vector<RunIndexFile::Text>& texts = index->texts;
    // The stretch that shows on the run's first frame from before it: the run's own where its
    // first frame is not another run's and it was read before this run's first picture.
    const RunIndexFile::Text* fromBefore = nullptr;
    // Keeps the last stretch in the list that begins before the run; with the texts in order of
    // first frame, that is the one nearest to it.
    for (const RunIndexFile::Text& text : texts)
        if (text.firstFrame < first)
            fromBefore = &text;
    if (fromBefore) {
        // An open stretch (lastFrame 0) reaches the run unless another begins after it and no
        // later than the run's first frame; a closed one reaches it if it ends at or after that
        // frame.
        const bool reaches = fromBefore->lastFrame == 0
            ? std::none_of(texts.begin(), texts.end(),
                [&](const RunIndexFile::Text& t) {
                    return t.firstFrame > fromBefore->firstFrame && t.firstFrame <= first;
                })
            : fromBefore->lastFrame >= first;
        const auto itsFrame = index->frames.find(fromBefore->firstFrame);
        // A stretch whose capture time matches its first frame's was read from that frame, which
        // lies before this run, so it stays with the earlier run.
        const bool anotherRuns = itsFrame != index->frames.end()
            && itsFrame->second.record.capturedMs == fromBefore->capturedMs;
        if (reaches && !anotherRuns && fromBefore->capturedMs <= run.front().capturedMs) {
            RunIndexFile::Text text = *fromBefore;
            text.firstFrame = 1;
            // With base 9 and last 20, a stretch ending at 25 gets lastFrame 11; an open stretch
            // stays 0.
            text.lastFrame = text.lastFrame == 0 ? 0 : std::min(text.lastFrame, last) - base;
            contents.texts.push_back(std::move(text));
        }
    }
    for (const RunIndexFile::Text& stretch : texts) {
        // Stretches starting outside first to last, or not read from the frame they start at, are
        // left out.
        if (stretch.firstFrame < first || stretch.firstFrame > last
            || !belongsToItsFrame(stretch, index->frames))
            continue;
        RunIndexFile::Text text = stretch;
        text.firstFrame -= base;
        if (text.lastFrame != 0)
            text.lastFrame = std::min(text.lastFrame, last) - base;
        contents.texts.push_back(std::move(text));
    }
    return contents;
}

std::int64_t allocatedBytes(const std::vector<RunFolders::Frame>& frames)
{
    // Hard-linked frames share device and inode; only the first adds its allocated bytes, so held
    // frames cost nothing.
    std::set<std::pair<std::uint64_t, std::uint64_t>> counted;
    std::int64_t bytes = 0;
    for (const RunFolders::Frame& frame : frames)
        if (counted.insert({ frame.info.device, frame.info.inode }).second)
            bytes += frame.allocatedBytes;
    return bytes;
}

KeptRun summarise(const std::vector<Entry>& run)
{
    KeptRun summary;
    if (run.empty())
        return summary;
    std::vector<RunFolders::Frame> frames;
    frames.reserve(run.size());
    for (const Entry& entry : run)
        frames.push_back(entry.frame);
    summary.firstMs = run.front().capturedMs;
    summary.lastMs = run.back().capturedMs;
    // Counts missing numbers too: first 10 and last 14 give 5 frames even with 12 lacking a file.
    summary.frames = run.back().frame.number - run.front().frame.number + 1;
    summary.bytes = allocatedBytes(frames);
    return summary;
}

} // namespace RunParts
