/*
 * Reads and writes a run's SQLite index whole, each call opening a connection of its own through
 * openIndex, which for reading opens nothing when the index file is missing and for writing makes
 * the index folder, the private file and its schema first. read gathers frames, recordings, texts
 * and meta inside one read transaction, skipping tables an older index lacks. write adds all four
 * inside SqliteFile::inTransaction and stops at the first statement that fails. follow rewrites
 * the file identity of frame rows whose old identity still matches. SQLite errors in read, write
 * and follow are logged and turned into nullopt or false.
 */
#include "index/RunIndexFile.h"

#include "frames/FrameStore.h"
#include "index/RunLog.h"
#include "index/SqliteFile.h"
#include "platform/files/FileSystem.h"

#include <QFile>

#include <sqlite3.h>

#include <functional>
#include <memory>

namespace {

// The keeping waits for a recorder or a search of another process that holds the database.
constexpr int kBusyTimeoutMs = 5000;

using Database = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// A failed prepare leaves statement null, so the returned wrapper is empty; callers test it with !
// and report sqlite3_errcode. The length -1 makes SQLite read sql up to its terminator.
Statement prepare(sqlite3* database, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(database, sql, -1, &statement, nullptr);
    return Statement(statement, &sqlite3_finalize);
}

// A NULL column gives a null pointer and a size of 0, so an empty array, which read then turns
// into an empty text.
QByteArray bytes(sqlite3_stmt* statement, int column)
{
    const char* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return QByteArray(data, sqlite3_column_bytes(statement, column));
}

// Runs each row of sql through row; SQLITE_OK when every row was read.
int forEachRow(sqlite3* database, const char* sql, const std::function<void(sqlite3_stmt*)>& row)
{
    const Statement statement = prepare(database, sql);
    if (!statement)
        return sqlite3_errcode(database);
    int result = SQLITE_OK;
    // Rows are handed to row as they are stepped, so rows read before an error have already
    // reached the caller's containers.
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW)
        row(statement.get());
    // SQLITE_DONE is the normal end and becomes SQLITE_OK; any other code, such as SQLITE_BUSY
    // after the busy timeout, is returned as it is.
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

// Steps a statement whose values are bound, and makes it ready for the next ones.
int run(sqlite3_stmt* statement)
{
    const int result = sqlite3_step(statement);
    // The reset lets the same prepared statement be stepped again. Bindings survive a reset, so
    // each caller must rebind every column on each row.
    sqlite3_reset(statement);
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

// The file a frame's row describes, in three columns from column on.
void bindFile(sqlite3_stmt* statement, int column, std::uint64_t inode, std::int64_t size,
    std::int64_t modifiedNs)
{
    // The unsigned inode is stored as a signed 64-bit value, so one above INT64_MAX is stored
    // negative; read casts it back to std::uint64_t, which restores it.
    sqlite3_bind_int64(statement, column, sqlite3_int64(inode));
    sqlite3_bind_int64(statement, column + 1, size);
    sqlite3_bind_int64(statement, column + 2, modifiedNs);
}

// INSERT OR REPLACE makes a frame number already in the index take the new row, so writing the
// same number twice leaves the later one.
int insertFrames(sqlite3* database, const std::map<qint32, RunIndexFile::Frame>& frames)
{
    const Statement insert = prepare(database,
        "INSERT OR REPLACE INTO frames(number, captured_ms, kind, recording, file_inode, "
        "file_size, file_mtime_ns) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert)
        return sqlite3_errcode(database);
    for (const auto& [number, frame] : frames) {
        sqlite3_stmt* s = insert.get();
        sqlite3_bind_int(s, 1, number);
        sqlite3_bind_int64(s, 2, frame.record.capturedMs);
        sqlite3_bind_int(s, 3, int(frame.record.kind));
        // NULL is bound explicitly because reset keeps bindings: otherwise a frame with recording
        // 0 written after one with recording 7 would be stored with 7.
        if (frame.recording != 0)
            sqlite3_bind_int64(s, 4, frame.recording);
        else
            sqlite3_bind_null(s, 4);
        bindFile(s, 5, frame.record.inode, frame.record.size, frame.record.modifiedNs);
        if (const int result = run(s); result != SQLITE_OK)
            return result;
    }
    return SQLITE_OK;
}

// Plain INSERT: each call adds its texts, even ones identical to rows already there.
int insertTexts(sqlite3* database, const std::vector<RunIndexFile::Text>& texts)
{
    const Statement insert = prepare(database,
        "INSERT INTO texts(first_frame, last_frame, captured_ms, content, words) "
        "VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!insert)
        return sqlite3_errcode(database);
    for (const RunIndexFile::Text& text : texts) {
        sqlite3_stmt* s = insert.get();
        sqlite3_bind_int(s, 1, text.firstFrame);
        // A lastFrame of 0 (open) is stored as NULL; read gets it back as 0 because
        // sqlite3_column_int reads NULL as 0.
        if (text.lastFrame != 0)
            sqlite3_bind_int(s, 2, text.lastFrame);
        else
            sqlite3_bind_null(s, 2);
        sqlite3_bind_int64(s, 3, text.capturedMs);
        // SQLITE_STATIC is enough here: text outlives the step, and the next row rebinds both
        // columns before stepping again.
        sqlite3_bind_text64(s, 4, text.content.constData(), sqlite3_uint64(text.content.size()),
            SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_blob64(
            s, 5, text.words.constData(), sqlite3_uint64(text.words.size()), SQLITE_STATIC);
        if (const int result = run(s); result != SQLITE_OK)
            return result;
    }
    return SQLITE_OK;
}

} // namespace

RunIndexFile::RunIndexFile(FileSystem& files)
    : m_files(files)
{
}

namespace {

// The run's database: to read only (nothing made, nothing changed, a missing one is none), or to
// write, made where missing and with its schema in place. Null where it cannot be opened.
enum class Access { Read, Write };

// Read access checks that the file exists first, so a read never creates an index. An empty
// localPath, meaning the path has no local file, gives no database.
Database openIndex(FileSystem& files, const QString& runDirectory, Access access)
{
    const QString indexPath = FrameStore::indexPathOf(runDirectory);
    Database none(nullptr, &sqlite3_close);
    if (access == Access::Read && !files.fileInfo(indexPath))
        return none;
    if (access == Access::Write && !files.makeDirectory(FrameStore::indexDirectoryOf(runDirectory)))
        return none;
    const QString path = files.localPath(indexPath);
    if (path.isEmpty() || (access == Access::Write && !SqliteFile::preparePrivateFile(path)))
        return none;
    sqlite3* opened = nullptr;
    // NOFOLLOW refuses to open the index through a symbolic link; NOMUTEX skips SQLite's locking
    // because the connection belongs to this one call.
    const int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX
        | (access == Access::Read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    const int result
        = sqlite3_open_v2(QFile::encodeName(path).constData(), &opened, flags, nullptr);
    // sqlite3_open_v2 can hand back a connection even when it fails; wrapping it before the check
    // closes that connection when none is returned.
    Database database(opened, &sqlite3_close);
    if (result != SQLITE_OK)
        return none;
    // A lock held by another process makes statements wait up to 5000 ms before failing with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(database.get(), kBusyTimeoutMs);
    if (access == Access::Write && SqliteFile::prepareSchema(database.get()) != SQLITE_OK) {
        qCInfo(lcRuns) << "cannot write the index" << path << ":" << sqlite3_errmsg(database.get());
        return none;
    }
    return database;
}

// Whether the database has the table (an index of an older version may lack the later ones).
bool hasTable(sqlite3* database, const char* table)
{
    const Statement select
        = prepare(database, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!select)
        return false;
    // SQLITE_STATIC suits table, which callers pass as a string literal. A failed prepare counts
    // as no table, so read skips that part.
    sqlite3_bind_text(select.get(), 1, table, -1, SQLITE_STATIC);
    return sqlite3_step(select.get()) == SQLITE_ROW;
}

} // namespace

std::optional<RunIndexFile::Contents> RunIndexFile::read(const QString& runDirectory)
{
    const Database database = openIndex(m_files, runDirectory, Access::Read);
    if (!database)
        return std::nullopt;
    Contents contents;
    sqlite3* db = database.get();
    // In one read transaction: a writer of another process changes nothing in between.
    int result = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (result == SQLITE_OK)
        result = forEachRow(db,
            "SELECT number, captured_ms, kind, file_inode, file_size, file_mtime_ns, recording "
            "FROM frames",
            [&](sqlite3_stmt* s) {
                const int kind = sqlite3_column_int(s, 2);
                // Rows of a kind this build does not know are dropped rather than given an invalid
                // FrameKind.
                if (!isFrameKind(kind))
                    return;
                // A NULL recording column reads as 0, the value that means no known recording.
                contents.frames[sqlite3_column_int(s, 0)]
                    = { { sqlite3_column_int64(s, 1), FrameKind(kind),
                            std::uint64_t(sqlite3_column_int64(s, 3)), sqlite3_column_int64(s, 4),
                            sqlite3_column_int64(s, 5) },
                          sqlite3_column_int64(s, 6) };
            });
    if (result == SQLITE_OK && hasTable(db, "recordings"))
        result = forEachRow(db, "SELECT id, started_ms FROM recordings", [&](sqlite3_stmt* s) {
            contents.recordings[sqlite3_column_int64(s, 0)] = sqlite3_column_int64(s, 1);
        });
    if (result == SQLITE_OK && hasTable(db, "texts"))
        result = forEachRow(db,
            "SELECT first_frame, last_frame, captured_ms, content, words FROM texts "
            "ORDER BY first_frame",
            [&](sqlite3_stmt* s) {
                contents.texts.push_back({ sqlite3_column_int(s, 0), sqlite3_column_int(s, 1),
                    sqlite3_column_int64(s, 2), bytes(s, 3), bytes(s, 4) });
            });
    if (result == SQLITE_OK && hasTable(db, "meta"))
        result = forEachRow(db, "SELECT key, value FROM meta", [&](sqlite3_stmt* s) {
            contents.meta[QString::fromUtf8(bytes(s, 0))] = QString::fromUtf8(bytes(s, 1));
        });
    if (result != SQLITE_OK) {
        qCInfo(lcRuns) << "cannot read the index of" << runDirectory << ":" << sqlite3_errmsg(db);
        // Returned without COMMIT; the open read transaction ends when the connection is closed.
        return std::nullopt;
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return contents;
}

std::map<QString, QString> RunIndexFile::meta(const QString& runDirectory)
{
    std::map<QString, QString> meta;
    const Database database = openIndex(m_files, runDirectory, Access::Read);
    // Errors are ignored: rows read before a failure are kept, and an index that cannot be opened
    // gives an empty map.
    if (database && hasTable(database.get(), "meta"))
        forEachRow(database.get(), "SELECT key, value FROM meta", [&](sqlite3_stmt* s) {
            meta[QString::fromUtf8(bytes(s, 0))] = QString::fromUtf8(bytes(s, 1));
        });
    return meta;
}

bool RunIndexFile::write(const QString& runDirectory, const Contents& contents)
{
    const Database database = openIndex(m_files, runDirectory, Access::Write);
    if (!database)
        return false;
    sqlite3* db = database.get();
    // The lambda's SQLite code is the transaction's result; each part runs only while done is
    // still SQLITE_OK.
    const int result = SqliteFile::inTransaction(db, [&] {
        int done = insertFrames(db, contents.frames);
        if (done == SQLITE_OK && !contents.recordings.empty()) {
            const Statement insert
                = prepare(db, "INSERT OR REPLACE INTO recordings(id, started_ms) VALUES(?1, ?2)");
            for (const auto& [id, startedMs] : contents.recordings) {
                // When prepare failed, the loop stops on its first pass and the check after the
                // loop reports the error.
                if (done != SQLITE_OK || !insert)
                    break;
                sqlite3_bind_int64(insert.get(), 1, id);
                sqlite3_bind_int64(insert.get(), 2, startedMs);
                done = run(insert.get());
            }
            if (!insert)
                done = sqlite3_errcode(db);
        }
        if (done == SQLITE_OK)
            done = insertTexts(db, contents.texts);
        if (done == SQLITE_OK && !contents.meta.empty()) {
            const Statement insert
                = prepare(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
            for (const auto& [key, value] : contents.meta) {
                if (done != SQLITE_OK || !insert)
                    break;
                // k and v are destroyed at the end of each pass, so they are bound with
                // SQLITE_TRANSIENT, which makes SQLite copy them.
                const QByteArray k = key.toUtf8();
                const QByteArray v = value.toUtf8();
                sqlite3_bind_text64(insert.get(), 1, k.constData(), sqlite3_uint64(k.size()),
                    SQLITE_TRANSIENT, SQLITE_UTF8);
                sqlite3_bind_text64(insert.get(), 2, v.constData(), sqlite3_uint64(v.size()),
                    SQLITE_TRANSIENT, SQLITE_UTF8);
                done = run(insert.get());
            }
            if (!insert)
                done = sqlite3_errcode(db);
        }
        return done;
    });
    if (result != SQLITE_OK)
        qCInfo(lcRuns) << "cannot write the index of" << runDirectory << ":" << sqlite3_errmsg(db);
    return result == SQLITE_OK;
}

bool RunIndexFile::follow(const QString& runDirectory, const std::vector<Moved>& moved)
{
    // Nothing to follow where the run has no index.
    if (!m_files.fileInfo(FrameStore::indexPathOf(runDirectory)))
        return true;
    const Database database = openIndex(m_files, runDirectory, Access::Write);
    if (!database)
        return false;
    sqlite3* db = database.get();
    const int result = SqliteFile::inTransaction(db, [&] {
        // The WHERE clause also matches the old identity, so only a row that still describes the
        // file before is changed. A second call with the same moved list finds no match and
        // changes nothing, and no match is not an error.
        const Statement update = prepare(db,
            "UPDATE frames SET file_inode = ?1, file_size = ?2, file_mtime_ns = ?3 "
            "WHERE number = ?4 AND file_inode = ?5 AND file_size = ?6 AND file_mtime_ns = ?7");
        if (!update)
            return sqlite3_errcode(db);
        for (const Moved& file : moved) {
            sqlite3_stmt* s = update.get();
            bindFile(s, 1, file.after.inode, file.after.size, file.after.modifiedNs);
            sqlite3_bind_int(s, 4, file.number);
            bindFile(s, 5, file.before.inode, file.before.size, file.before.modifiedNs);
            if (const int done = run(s); done != SQLITE_OK)
                return done;
        }
        return SQLITE_OK;
    });
    if (result != SQLITE_OK)
        qCInfo(lcRuns) << "cannot update the index of" << runDirectory << ":" << sqlite3_errmsg(db);
    return result == SQLITE_OK;
}
