/*
 * Keeps a SQLite record of each frame of the selected run (capture time, kind, recording, and the
 * file's inode, size and modification time) in that run's index database, opened on the first
 * open() and closed on the last close(). Rows of frames other than new pictures wait in memory
 * while no transaction is open and are written together later. A new picture's row opens a
 * transaction that is committed once it has lasted kCommitEvery, so writes come in batches. A
 * damaged database is closed by handle() and removed and made again by startAnew(); other failures
 * are logged, and the index goes on without the row. frame() commits before reading, so it sees
 * what was recorded.
 */
#include "index/SqliteFrameIndex.h"

#include "frames/FrameStore.h"
#include "index/SqliteFile.h"
#include "platform/PlatformLog.h"

#include <QFile>

#include <sqlite3.h>
#include <utility>

namespace {

// A second recorder or a player of another process may hold the database for a moment; a tick
// does not wait longer than this for it.
constexpr int kBusyTimeoutMs = 20;

} // namespace

// m_runDirectory starts at the frame folder; selectRun() points it elsewhere.
SqliteFrameIndex::SqliteFrameIndex(FileSystem& files)
    : m_files(files)
    , m_runDirectory(FrameStore::frameDirectory)
{
}

SqliteFrameIndex::~SqliteFrameIndex() { closeDatabase(); }

void SqliteFrameIndex::open()
{
    // Counted: only the first open reaches the database, and a failed open is closed so no
    // half-made connection stays. m_opens still counts it, so later opens do not retry until all
    // have closed.
    if (m_opens++ == 0 && !openDatabase())
        closeDatabase();
}

void SqliteFrameIndex::close()
{
    // A close() without an open is ignored; the last one closes the database.
    if (m_opens > 0 && --m_opens == 0)
        closeDatabase();
}

void SqliteFrameIndex::selectRun(const QString& runDirectory)
{
    if (runDirectory == m_runDirectory)
        return;
    // Closing first writes the old run's waiting rows into the old run's database before the path
    // changes.
    closeDatabase();
    m_runDirectory = runDirectory;
    // Reopened only while someone holds it open; otherwise the next open() opens the new run.
    if (m_opens > 0 && !openDatabase())
        closeDatabase();
}

bool SqliteFrameIndex::openDatabase(bool mayStartAnew)
{
    if (!m_files.makeDirectory(FrameStore::indexDirectoryOf(m_runDirectory)))
        return false;
    m_path = m_files.localPath(FrameStore::indexPathOf(m_runDirectory));
    // An empty local path or something other than a regular file ends it here, before SQLite makes
    // anything.
    if (m_path.isEmpty() || !SqliteFile::preparePrivateFile(m_path)) {
        qCDebug(lcPlatform) << "no index at" << FrameStore::indexPathOf(m_runDirectory)
                            << ": the folder is missing or something else is in the way";
        return false;
    }
    // Read-write without SQLITE_OPEN_CREATE: the file was just made by preparePrivateFile, with
    // its private mode.
    const int opened = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_database,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        handle(opened, "open");
        return false;
    }
    sqlite3_busy_timeout(m_database, kBusyTimeoutMs);
    // Extended codes reach handle(); damaged() masks them to the primary code with & 0xff.
    sqlite3_extended_result_codes(m_database, 1);
    if (!createSchema()) {
        // Damaged beyond reading its schema (handle() closed it): a new one, once.
        if (!m_database && mayStartAnew) {
            startAnew();
            return m_database != nullptr;
        }
        return false;
    }
    return true;
}

bool SqliteFrameIndex::createSchema()
{
    // The three statements persist for the connection and are reset after each step rather than
    // prepared again.
    int result = SqliteFile::prepareSchema(m_database);
    if (result == SQLITE_OK)
        result = sqlite3_prepare_v3(m_database,
            "INSERT OR REPLACE INTO frames(number, captured_ms, kind, recording, file_inode, "
            "file_size, file_mtime_ns) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            -1, SQLITE_PREPARE_PERSISTENT, &m_insertFrame, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_prepare_v3(m_database,
            "SELECT captured_ms, kind, file_inode, file_size, file_mtime_ns FROM frames "
            "WHERE number = ?1",
            -1, SQLITE_PREPARE_PERSISTENT, &m_selectFrame, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_prepare_v3(m_database, "INSERT INTO recordings(started_ms) VALUES(?1)", -1,
            SQLITE_PREPARE_PERSISTENT, &m_insertRecording, nullptr);
    if (result != SQLITE_OK) {
        handle(result, "prepare");
        return false;
    }
    return true;
}

// A begin inside a transaction does nothing, so m_transactionBegan stays the time of the first
// begin, which recordFrame compares with kCommitEvery.
int SqliteFrameIndex::beginTransaction(std::chrono::steady_clock::time_point now)
{
    if (m_inTransaction)
        return SQLITE_OK;
    const int began = sqlite3_exec(m_database, "BEGIN", nullptr, nullptr, nullptr);
    if (began == SQLITE_OK) {
        m_inTransaction = true;
        m_transactionBegan = now;
    }
    return began;
}

int SqliteFrameIndex::insertRow(qint32 number, const FrameRecord& record, qint64 recording)
{
    sqlite3_stmt* insert = m_insertFrame;
    sqlite3_bind_int(insert, 1, number);
    sqlite3_bind_int64(insert, 2, record.capturedMs);
    sqlite3_bind_int(insert, 3, int(record.kind));
    // Recording 0 means none was begun or its row failed; it is stored as NULL, which the
    // reference to recordings allows.
    if (recording != 0)
        sqlite3_bind_int64(insert, 4, recording);
    else
        sqlite3_bind_null(insert, 4);
    sqlite3_bind_int64(insert, 5, sqlite3_int64(record.inode));
    sqlite3_bind_int64(insert, 6, record.size);
    sqlite3_bind_int64(insert, 7, record.modifiedNs);
    // INSERT OR REPLACE: a number recorded twice keeps the later row.
    const int result = sqlite3_step(insert);
    sqlite3_reset(insert);
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

int SqliteFrameIndex::writeStillRows()
{
    if (m_stillRows.empty())
        return SQLITE_OK;
    // Taken first: what fails to be written is not tried again.
    const std::vector<StillRow> rows = std::exchange(m_stillRows, {});
    if (const int began = beginTransaction(std::chrono::steady_clock::now()); began != SQLITE_OK)
        return began;
    // Written in the order they arrived, inside the caller's transaction; the first failure stops
    // the rest and is returned.
    for (const StillRow& row : rows)
        if (const int result = insertRow(row.number, row.record, row.recording);
            result != SQLITE_OK)
            return result;
    return SQLITE_OK;
}

void SqliteFrameIndex::commit()
{
    if (const int written = writeStillRows(); written != SQLITE_OK) {
        handle(written, "record a frame");
        // A damaged database was closed by handle(), so nothing is left to commit.
        if (!m_database)
            return;
    }
    if (!m_inTransaction)
        return;
    // Cleared before COMMIT, so a failed commit, rolled back, leaves no flag for a transaction
    // SQLite no longer has.
    m_inTransaction = false;
    const int result = sqlite3_exec(m_database, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_exec(m_database, "ROLLBACK", nullptr, nullptr, nullptr);
        handle(result, "commit");
    }
}

void SqliteFrameIndex::closeDatabase()
{
    // What the last rows could not keep is lost with the connection: a damaged database says
    // why through handle(), which closes it.
    if (m_database)
        writeStillRows();
    if (m_database && m_inTransaction)
        sqlite3_exec(m_database, "COMMIT", nullptr, nullptr, nullptr);
    m_stillRows.clear();
    m_inTransaction = false;
    // The statements are finalized before the close, which would otherwise leave the connection
    // open.
    for (sqlite3_stmt* statement : { m_insertFrame, m_selectFrame, m_insertRecording })
        sqlite3_finalize(statement);
    m_insertFrame = m_selectFrame = m_insertRecording = nullptr;
    sqlite3_close(m_database);
    m_database = nullptr;
    // The recording id belongs to this database; a new one has none until beginRecording.
    m_recording = 0;
}

void SqliteFrameIndex::handle(int result, const char* what)
{
    const char* message = m_database ? sqlite3_errmsg(m_database) : sqlite3_errstr(result);
    if (SqliteFile::damaged(result)) {
        qCDebug(lcPlatform) << "the index" << m_path << "is damaged (" << what << ":" << message
                            << "): starting a new one; the frames keep their file times";
        closeDatabase();
        return;
    }
    // The same failure repeated each tick is logged once, until a different result comes.
    if (result != m_lastLoggedResult)
        qCDebug(lcPlatform) << "the index" << m_path << "failed (" << what << ":" << message
                            << "); going on without it";
    m_lastLoggedResult = result;
}

void SqliteFrameIndex::startAnew()
{
    SqliteFile::removeDatabase(m_path);
    // false: a database found damaged again right after being made is not removed a second time;
    // the index then stays closed.
    if (!openDatabase(false))
        closeDatabase();
}

void SqliteFrameIndex::beginRecording(qint64 startedMs)
{
    m_recording = 0;
    if (!m_database)
        return;
    // Waiting rows and the open transaction are committed first, so the recording's row is
    // inserted on its own; waiting rows keep the recording they were given when they arrived.
    commit();
    sqlite3_bind_int64(m_insertRecording, 1, startedMs);
    const int result = sqlite3_step(m_insertRecording);
    sqlite3_reset(m_insertRecording);
    if (result == SQLITE_DONE)
        m_recording = sqlite3_last_insert_rowid(m_database);
    else
        handle(result, "begin a recording");
    // A database closed by handle() as damaged is made again while the index is still held open.
    if (!m_database && m_opens > 0)
        startAnew();
}

void SqliteFrameIndex::recordFrame(qint32 number, const FrameRecord& record)
{
    if (!m_database)
        return;
    const auto now = std::chrono::steady_clock::now();
    // For example, with no transaction open, a frame that is not a new picture joins m_stillRows;
    // the first such frame sets m_stillRowsSince, and once kStillRowsEvery has passed since then,
    // commit() writes them all in one transaction.
    if (record.kind != FrameKind::NewPicture && !m_inTransaction) {
        if (m_stillRows.empty())
            m_stillRowsSince = now;
        m_stillRows.push_back({ number, record, m_recording });
        if (now - m_stillRowsSince >= kStillRowsEvery)
            commit();
        if (!m_database && m_opens > 0)
            startAnew();
        return;
    }
    if (const int began = beginTransaction(now); began != SQLITE_OK) {
        handle(began, "begin");
        return;
    }
    // Waiting rows go before this one, so the rows enter in the order they were recorded.
    int result = writeStillRows();
    if (result == SQLITE_OK)
        result = insertRow(number, record, m_recording);
    if (result != SQLITE_OK) {
        handle(result, "record a frame");
        if (!m_database && m_opens > 0)
            startAnew();
        return;
    }
    // Committed with the tick's row, and the next transaction begun only at the next tick: the
    // database is free in between for the text's writes of another connection.
    if (now - m_transactionBegan >= kCommitEvery)
        commit();
}

std::optional<FrameRecord> SqliteFrameIndex::frame(qint32 number)
{
    if (!m_database)
        return std::nullopt;
    // What a reader of another connection would see too.
    commit();
    sqlite3_stmt* select = m_selectFrame;
    sqlite3_bind_int(select, 1, number);
    std::optional<FrameRecord> found;
    const int result = sqlite3_step(select);
    if (result == SQLITE_ROW) {
        const int kind = sqlite3_column_int(select, 1);
        // A kind value that is no FrameKind leaves the row unread, and the frame is treated as
        // absent.
        if (isFrameKind(kind))
            found = FrameRecord { sqlite3_column_int64(select, 0), FrameKind(kind),
                std::uint64_t(sqlite3_column_int64(select, 2)), sqlite3_column_int64(select, 3),
                sqlite3_column_int64(select, 4) };
    }
    sqlite3_reset(select);
    // SQLITE_DONE means no row for that number; any other result is a failure.
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        handle(result, "read a frame");
    return found;
}
