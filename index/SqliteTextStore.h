#pragma once

#include "index/TextStore.h"
#include "platform/files/FileSystem.h"

#include <functional>

struct sqlite3;

// The text of a run's frames in the run's index database (SqliteFrameIndex's file and rules: mode
// 0600, never through a symbolic link, write-ahead logging, a damaged one started anew), tables
// texts, texts_fts and texts_short (SqliteFile, TextGrams). Each call opens a connection of its own
// and closes it again, so that calls from a worker thread share nothing with the frames' connection
// on the GUI thread nor with each other.
class SqliteTextStore : public TextStore {
public:
    explicit SqliteTextStore(FileSystem& files);

    void recordText(const QString& runDirectory, const ScreenText& text) override;
    std::optional<ScreenText> textAt(const QString& runDirectory, qint32 frame) override;
    QList<FrameRange> unreadFrames(const QString& runDirectory, qint32 lastFrame) override;
    void forgetText(const QString& runDirectory) override;

    // The frames of the run captured at or after fromMs (by the index's capture times), which are
    // its last ones; nothing where there are none or the index cannot tell.
    std::optional<FrameRange> framesCapturedSince(const QString& runDirectory, qint64 fromMs);
    // Frames from first to the run's end are forgotten: each now a name of the file replacement
    // (the frame before them), marked forgotten; the text of the stretches that begin among them
    // deleted, and a stretch before them that went on into them ended before first. Freed pages
    // are overwritten and the database rewritten, so that neither the database nor its
    // write-ahead log keeps a copy (of a row, an older version of it, or its search terms).
    bool forgetFramesFrom(const QString& runDirectory, qint32 first, const FileInfo& replacement);
    // Gives every stretch of the run its characters for short terms (TextGrams) that has none
    // yet (an index of an older version, a run's index copied), a transaction every
    // kPendingPerTransaction stretches so that the recorder's writes get their turn between.
    void indexShortTerms(const QString& runDirectory);
    static constexpr int kPendingPerTransaction = 8;

    // The frames' connection holds its transaction for up to SqliteFrameIndex::kCommitEvery; a
    // worker thread may wait that long, the GUI thread never waits for the text's writes, which
    // take a few milliseconds.
    static constexpr int kBusyTimeoutMs = 2500;
    // Stretches without their characters for short terms (TextGrams) given them with each write,
    // at some 0.6 ms each (a dense screen): the write stays well within the 20 ms that the
    // frames' connection waits for the database.
    static constexpr int kPendingPerWrite = 4;

private:
    // Runs work (which returns SQLite's result) on a connection to the run's database. A damaged
    // database is removed and work runs once more on a new one; other failures are logged.
    bool withDatabase(
        const QString& runDirectory, const char* what, const std::function<int(sqlite3*)>& work);

    FileSystem& m_files;
};
