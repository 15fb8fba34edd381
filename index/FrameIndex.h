#pragma once

#include "platform/files/FileSystem.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <optional>

// What a frame shows.
enum class FrameKind : int {
    NewPicture = 1, // the screen as captured at its tick
    SamePicture = 2, // the screen had not changed: the picture before it, which still showed
    Held = 3, // nothing new could be captured or written: the picture before it, which may be stale
    // The session was locked: nothing was captured or read, and the frame is the picture before
    // the lock. A version that does not know the kind takes the frame for what its file is, the
    // picture before it.
    Paused = 4,
    // Forgotten at the user's word: the picture of a frame before (or after) the stretch that was
    // forgotten, its text deleted.
    Forgotten = 5,
};

// Whether an index's stored number is a kind of frame that this version knows.
constexpr bool isFrameKind(int stored)
{
    return stored >= int(FrameKind::NewPicture) && stored <= int(FrameKind::Forgotten);
}

// What the index knows of one frame: when it was captured, what it shows, and which file the
// recorder wrote for it, so that a file put there since (by hand, by another program, by an older
// version) is not taken for it.
struct FrameRecord {
    qint64 capturedMs = 0; // since the epoch
    FrameKind kind = FrameKind::NewPicture;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;

    // Whether file is still the file recorded. Hard links of one picture share its inode and
    // times, so the frame number tells them apart, not the file.
    bool describes(const FileInfo& file) const
    {
        return inode == file.inode && size == file.size && modifiedNs == file.modifiedNs;
    }
};

// The recording's index beside its frames: derived data, which the frames do without. Missing,
// locked or damaged, it never stops recording or playback: what cannot be stored is left out (and
// logged), what cannot be read is not known, and a damaged index is started anew.
class FrameIndex {
public:
    virtual ~FrameIndex() = default;

    // The index is open between the first open() and the last of as many close() calls: while
    // recording or playing, and closed otherwise, so that it keeps nothing busy.
    virtual void open() = 0;
    virtual void close() = 0;
    // The index of the run in runDirectory (the current run's by default), from now on: one that
    // is open is closed and the other opened in its place.
    virtual void selectRun(const QString& runDirectory) = 0;

    // A recording starts at startedMs; the frames recorded after belong to it.
    virtual void beginRecording(qint64 startedMs) = 0;
    virtual void recordFrame(qint32 number, const FrameRecord& record) = 0;
    virtual std::optional<FrameRecord> frame(qint32 number) = 0;
};

// Keeps an index open for its lifetime.
class OpenIndex {
public:
    explicit OpenIndex(FrameIndex& index)
        : m_index(index)
    {
        m_index.open();
    }
    ~OpenIndex() { m_index.close(); }
    OpenIndex(const OpenIndex&) = delete;
    OpenIndex& operator=(const OpenIndex&) = delete;

private:
    FrameIndex& m_index;
};
