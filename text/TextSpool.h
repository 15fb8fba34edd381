#pragma once

#include "text/WaitingRegion.h"

#include <QString>

#include <deque>
#include <optional>

// The regions waiting for the reader, oldest first: in memory up to memoryBytes of compressed
// pixels, and beyond that in a file of fileBytes at most in the directory given (the run's
// index's), until the reader has caught up. The file has no name (O_TMPFILE, or one removed as
// soon as made): it is nobody else's to read, it is never left behind, whatever ends the program,
// and it is gone once every region in it is read. Not thread-safe: its owner locks.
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
    // Adds region behind the others; false, and nothing added, when there is no room left.
    bool push(WaitingRegion region);
    // The oldest region, taken out; none when none waits (or the file failed: then what it held
    // is dropped, with a log line).
    std::optional<WaitingRegion> pop();
    bool isEmpty() const { return m_memory.empty() && m_inFile == 0; }
    int size() const { return int(m_memory.size()) + m_inFile; }
    // Drops what waits, saying so in the log when there was something.
    void clear();

    // The file's size now, and the most it has been; its bound.
    qint64 fileBytes() const { return m_writeAt; }
    qint64 peakFileBytes() const { return m_peakFileBytes; }
    qint64 fileBound() const;

private:
    bool openFile();
    void closeFile();

    qint64 m_memoryBound;
    qint64 m_fileBound;
    QString m_directory;
    std::deque<WaitingRegion> m_memory; // older than all of the file's
    qint64 m_memoryBytes = 0;
    int m_fd = -1;
    int m_inFile = 0;
    qint64 m_readAt = 0;
    qint64 m_writeAt = 0;
    qint64 m_peakFileBytes = 0;
    qint64 m_boundNow = 0; // the file's bound, worked out when it was made
};
