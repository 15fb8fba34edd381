#include "index/SqliteFile.h"

#include "index/SqliteFrameIndex.h"

#include <QFile>

#include <fcntl.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFile = 0600;

// Stretches of frames that show one text (texts), and their words found by trigrams (texts_fts,
// which keeps no copy of the text: the triggers feed it from texts); their characters and pairs
// for shorter terms (texts_short, fed by TextGrams; a row added without them waits in
// texts_unindexed, as every row of an index made before there was texts_short does). The window
// that had the keyboard beside each stretch's text: its program (app) and title, NULL where not
// known.
const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS recordings(
    id INTEGER PRIMARY KEY,
    started_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS frames(
    number INTEGER PRIMARY KEY,
    captured_ms INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    recording INTEGER REFERENCES recordings(id),
    file_inode INTEGER NOT NULL,
    file_size INTEGER NOT NULL,
    file_mtime_ns INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS texts(
    id INTEGER PRIMARY KEY,
    first_frame INTEGER NOT NULL,
    last_frame INTEGER,
    captured_ms INTEGER NOT NULL,
    content TEXT NOT NULL,
    words BLOB,
    app TEXT,
    window_title TEXT);
CREATE INDEX IF NOT EXISTS texts_first_frame ON texts(first_frame);
CREATE VIRTUAL TABLE IF NOT EXISTS texts_fts USING fts5(
    content, content='texts', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS texts_inserted AFTER INSERT ON texts BEGIN
    INSERT INTO texts_fts(rowid, content) VALUES(new.id, new.content);
END;
CREATE TRIGGER IF NOT EXISTS texts_deleted AFTER DELETE ON texts BEGIN
    INSERT INTO texts_fts(texts_fts, rowid, content) VALUES('delete', old.id, old.content);
END;
CREATE TRIGGER IF NOT EXISTS texts_changed AFTER UPDATE OF content ON texts BEGIN
    INSERT INTO texts_fts(texts_fts, rowid, content) VALUES('delete', old.id, old.content);
    INSERT INTO texts_fts(rowid, content) VALUES(new.id, new.content);
END;
CREATE VIRTUAL TABLE IF NOT EXISTS texts_short USING fts5(
    grams, content='', detail=none, tokenize='ascii');
CREATE TABLE IF NOT EXISTS texts_unindexed(id INTEGER PRIMARY KEY);
CREATE TRIGGER IF NOT EXISTS texts_short_pending AFTER INSERT ON texts BEGIN
    INSERT OR IGNORE INTO texts_unindexed(id) VALUES(new.id);
END;
CREATE TRIGGER IF NOT EXISTS texts_short_gone AFTER DELETE ON texts BEGIN
    DELETE FROM texts_unindexed WHERE id = old.id;
END;
INSERT OR IGNORE INTO texts_unindexed(id) SELECT id FROM texts;
)";

int userVersion(sqlite3* database)
{
    sqlite3_stmt* statement = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(database, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

} // namespace

namespace SqliteFile {

bool preparePrivateFile(const QString& localPath)
{
    const int fd = ::open(QFile::encodeName(localPath).constData(),
        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile);
    if (fd < 0)
        return false;
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && (info.st_mode & 07777) != kPrivateFile)
        ::fchmod(fd, kPrivateFile);
    ::close(fd);
    return regular;
}

bool damaged(int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void removeDatabase(const QString& localPath)
{
    const QByteArray path = QFile::encodeName(localPath);
    for (const char* suffix : SqliteFrameIndex::kFileSuffixes)
        ::unlink((path + suffix).constData());
}

int prepareSchema(sqlite3* database)
{
    int result = sqlite3_exec(
        database, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // The schema is only ever added to: a database of this version or a later one has it all.
    if (result != SQLITE_OK || userVersion(database) >= SqliteFrameIndex::kSchemaVersion)
        return result;
    // In one transaction: a connection of the other side that creates it at the same time finds
    // it whole or not at all.
    result = sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        return result;
    result = createTables(database);
    if (result == SQLITE_OK)
        result = sqlite3_exec(database,
            ("PRAGMA user_version=" + std::to_string(SqliteFrameIndex::kSchemaVersion)).c_str(),
            nullptr, nullptr, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
}

int createTables(sqlite3* database)
{
    int result = sqlite3_exec(database, kSchema, nullptr, nullptr, nullptr);
    // An index made before stretches had their window gets the columns, empty; nothing else of it
    // changes (adding a column rewrites no row).
    for (const char* column : { "app", "window_title" }) {
        if (result != SQLITE_OK)
            break;
        sqlite3_stmt* statement = nullptr;
        result = sqlite3_prepare_v2(database,
            "SELECT COUNT(*) FROM pragma_table_info('texts') WHERE name = ?1", -1, &statement,
            nullptr);
        if (result == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, column, -1, SQLITE_STATIC);
            result = sqlite3_step(statement) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(database);
        }
        const bool present = result == SQLITE_OK && sqlite3_column_int(statement, 0) > 0;
        sqlite3_finalize(statement);
        if (result == SQLITE_OK && !present)
            result = sqlite3_exec(database,
                (std::string("ALTER TABLE texts ADD COLUMN ") + column + " TEXT").c_str(), nullptr,
                nullptr, nullptr);
    }
    return result;
}

int inTransaction(sqlite3* database, const std::function<int()>& work)
{
    int result = sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        return result;
    result = work();
    if (result == SQLITE_OK)
        result = sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
}

} // namespace SqliteFile
