#pragma once

#include "text/WaitingRegion.h"

#include <QString>

#include <deque>
#include <optional>

// The regions waiting for the reader, oldest first: in memory up to memoryBytes of compressed
// pixels, and beyond that in a file of fileBytes at most in the directory given (the run's
// index's), until the reader has caught up. The file has no name (O_TMPFILE, or one removed as
// soon as made): it is nobody else's to read, it is never left behind, whatever ends the program,
// and it is gone once every region in it is read; the disk of what was read is given back as the
// reader goes (a hole punched), so the bound counts what still waits.
//
// Full, it makes room by merging the oldest waiting regions of one place: two pictures of a place
// become one, the later picture over both areas, dated from the frame of the earlier. What is lost
// is the oldest intermediate state of a place; what is kept is its newest picture, every other
// place and the order. A line that stayed on screen through both is dated from when it was first
// shown, not from when the reader got to it. Not thread-safe: its owner locks.
class TextSpool {
public:
    // 1 GB, or 1 % of the disk where that is less.
    static constexpr qint64 kMaxFileBytes = qint64(1) << 30;
    static constexpr int kDiskPercent = 1;

    // memoryBytes, and fileBytes (0: what kMaxFileBytes and kDiskPercent allow on the directory's
    // disk).
    TextSpool(qint64 memoryBytes, qint64 fileBytes);
    ~TextSpool();
    TextSpool(const TextSpool&) = delete;
    TextSpool& operator=(const TextSpool&) = delete;

    // Where the file goes when memory is full, a local path; empty: nowhere (memory only). Takes
    // effect at the next file made.
    void setDirectory(const QString& localDirectory);
    // The oldest regions looked at for a pair to merge when the spool is full.
    static constexpr int kMergeWindow = 16;

    // Adds region behind the others, merging the oldest to make room where it must; false, and
    // nothing added, when there is still no room (no two of the oldest are pictures of one place).
    bool push(WaitingRegion region);
    // The oldest region, taken out; none when none waits (or the file failed: then what it held
    // is dropped, with a log line).
    std::optional<WaitingRegion> pop();
    bool isEmpty() const { return m_memory.empty() && m_inFile == 0; }
    int size() const { return int(m_memory.size()) + m_inFile; }
    // Drops what waits, saying so in the log when there was something.
    void clear();

    // Regions merged into others to make room, since it was made.
    int merged() const { return m_merged; }
    // The file's bytes that count against its bound now (what waits in it, where the disk of what
    // was read is given back: that of one block more at most), and the most they have been; its
    // bound.
    qint64 fileBytes() const { return m_writeAt - (m_canPunch ? m_readAt : 0); }
    qint64 peakFileBytes() const { return m_peakFileBytes; }
    qint64 fileBound() const;

private:
    bool openFile();
    void closeFile();
    std::optional<WaitingRegion> readRecord(qint64& offset) const;
    bool mergeInMemory();
    bool mergeInFile();
    void giveBackReadDisk();

    qint64 m_memoryBound;
    qint64 m_fileBound;
    QString m_directory;
    std::deque<WaitingRegion> m_memory; // older than all of the file's
    qint64 m_memoryBytes = 0;
    int m_fd = -1;
    int m_inFile = 0;
    qint64 m_readAt = 0;
    qint64 m_writeAt = 0;
    qint64 m_diskFrom = 0; // the file's disk before this offset is given back
    bool m_canPunch = true;
    qint64 m_peakFileBytes = 0;
    int m_merged = 0;
    qint64 m_boundNow = 0; // the file's bound, worked out when it was made
};
