#pragma once

#include "index/FrameIndex.h"

#include <QString>

#include <chrono>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The index in an SQLite database in the run folder's hidden folder (FrameStore::indexPathOf),
// mode 0600 like the frames, never written through a symbolic link. Write-ahead logging without a
// flush at every commit, and the rows of a recording committed together every kCommitEvery and
// when it stops: a tick's row costs a few microseconds, and a crash or a power cut loses at most
// the last rows, whose frames then tell their time by their files.
//
// A commit writes at least a page of the database (4 KiB) into the log: on a still screen, ticks
// that change nothing, that is most of a still tick's writes. So the rows of frames that show the
// picture before (every kind but a new picture) that come while no transaction is open are held
// in memory, not in an open transaction (which would keep the text's writes of another connection
// waiting), and written together every kStillRowsEvery, at any commit and when the index closes
// or its reader asks for a frame: the same rows, later. Other connections see a still screen's
// rows up to kStillRowsEvery late, and a crash loses those at most.
//
// Tables (PRAGMA user_version 4): frames (number → capture time, kind, the file written),
// recordings (when each began), meta (what later versions need to know); since version 2 the text
// of the frames (texts, texts_fts: SqliteTextStore), since version 3 its characters for short
// terms (texts_short, texts_unindexed: TextGrams), since version 4 the window beside each
// stretch (texts.app, texts.window_title), which either side creates (SqliteFile).
class SqliteFrameIndex : public FrameIndex {
public:
    explicit SqliteFrameIndex(FileSystem& files);
    ~SqliteFrameIndex() override;
    SqliteFrameIndex(const SqliteFrameIndex&) = delete;
    SqliteFrameIndex& operator=(const SqliteFrameIndex&) = delete;

    void open() override;
    void close() override;
    void selectRun(const QString& runDirectory) override;
    void beginRecording(qint64 startedMs) override;
    void recordFrame(qint32 number, const FrameRecord& record) override;
    std::optional<FrameRecord> frame(qint32 number) override;

    bool isOpen() const { return m_database != nullptr; }
    static constexpr int kSchemaVersion = 4;
    // What a database is on the disk: its own file and SQLite's files beside it, named by these
    // suffixes. Its own file comes last: a move cut short leaves the database without its last
    // rows, never another database's write-ahead log in the way of a new one.
    static constexpr const char* kFileSuffixes[] = { "-wal", "-shm", "-journal", "" };
    static constexpr std::chrono::milliseconds kCommitEvery { 2000 };
    static constexpr std::chrono::milliseconds kStillRowsEvery { 10000 };

private:
    // A database that turns out damaged is started anew when mayStartAnew.
    bool openDatabase(bool mayStartAnew = true);
    void closeDatabase();
    bool createSchema();
    // After a failed call: a damaged database is removed and started anew (it is derived data);
    // anything else is logged once per kind.
    void handle(int result, const char* what);
    void startAnew();
    // Commits the rows written since the last commit, and the still screen's rows held back.
    void commit();
    // SQLITE_OK where a transaction is open, now or since before.
    int beginTransaction(std::chrono::steady_clock::time_point now);
    // The rows held back written into the transaction (begun if need be): SQLITE_OK, or why not.
    int writeStillRows();
    int insertRow(qint32 number, const FrameRecord& record, qint64 recording);

    FileSystem& m_files;
    int m_opens = 0;
    QString m_runDirectory; // a path text
    QString m_path; // local, while open
    sqlite3* m_database = nullptr;
    sqlite3_stmt* m_insertFrame = nullptr;
    sqlite3_stmt* m_selectFrame = nullptr;
    sqlite3_stmt* m_insertRecording = nullptr;
    qint64 m_recording = 0; // the recordings row of the running recording, 0 for none
    struct StillRow {
        qint32 number = 0;
        FrameRecord record;
        qint64 recording = 0;
    };
    std::vector<StillRow> m_stillRows;
    std::chrono::steady_clock::time_point m_stillRowsSince {};
    bool m_inTransaction = false;
    std::chrono::steady_clock::time_point m_transactionBegan {};
    int m_lastLoggedResult = 0;
};
