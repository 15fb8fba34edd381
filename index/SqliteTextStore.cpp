/*
 * Keeps a run's screen text in its index database as stretches: rows of texts keyed by
 * first_frame, whose last_frame is NULL while the stretch is still open. Every public method goes
 * through withDatabase, which makes the index folder, opens the file read-write without following
 * links, sets the busy timeout, prepares the schema, runs the method's work, and closes the
 * connection again. recordText extends, ends or starts stretches, textAt finds the stretch
 * covering a frame, and unreadFrames lists the gaps between them. forgetText and forgetFramesFrom
 * delete with secure_delete on and then truncate the write-ahead log; forgetFramesFrom also
 * rewrites the file.
 */
#include "index/SqliteTextStore.h"

#include "frames/FrameStore.h"
#include "index/FrameIndex.h"
#include "index/SqliteFile.h"
#include "index/SqliteStatement.h"
#include "index/TextGrams.h"
#include "index/TextWords.h"
#include "platform/PlatformLog.h"
#include "platform/files/FileSystem.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>

SqliteTextStore::SqliteTextStore(FileSystem& files)
    : m_files(files)
{
}

// At most two attempts. The second happens only when the first failed with a result that
// SqliteFile::damaged accepts and the file was removed; any other failure, or damage a second
// time, gives false. Success needs work to return exactly SQLITE_OK, so work must turn SQLITE_DONE
// or SQLITE_ROW into SQLITE_OK itself.
bool SqliteTextStore::withDatabase(
    const QString& runDirectory, const char* what, const std::function<int(sqlite3*)>& work)
{
    if (!m_files.makeDirectory(FrameStore::indexDirectoryOf(runDirectory)))
        return false;
    const QString path = m_files.localPath(FrameStore::indexPathOf(runDirectory));
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (path.isEmpty() || !SqliteFile::preparePrivateFile(path)) {
            qCDebug(lcPlatform) << "no text index at" << FrameStore::indexPathOf(runDirectory)
                                << ": the folder is missing or something else is in the way";
            return false;
        }
        sqlite3* database = nullptr;
        int result = sqlite3_open_v2(QFile::encodeName(path).constData(), &database,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
        if (result == SQLITE_OK) {
            sqlite3_busy_timeout(database, kBusyTimeoutMs);
            sqlite3_extended_result_codes(database, 1);
            result = SqliteFile::prepareSchema(database);
            if (result == SQLITE_OK)
                result = work(database);
        }
        // The message is taken before sqlite3_close, which frees the connection's own error text.
        // With no connection, the code's generic text is used instead.
        const QString message
            = QString::fromUtf8(database ? sqlite3_errmsg(database) : sqlite3_errstr(result));
        sqlite3_close(database);
        if (result == SQLITE_OK)
            return true;
        if (!SqliteFile::damaged(result) || attempt > 0) {
            qCDebug(lcPlatform) << "the text index" << path << "failed (" << what << ":" << message
                                << "); going on without it";
            return false;
        }
        qCDebug(lcPlatform) << "the index" << path << "is damaged (" << what << ":" << message
                            << "): starting a new one";
        // The next pass of the loop prepares the path again before opening it, so work then runs
        // on the file that takes this one's place.
        SqliteFile::removeDatabase(path);
    }
    return false;
}

// A reading whose lastFrame is 0 is an open stretch. For example, if the stretch before is open
// from 5 with the same content and this reading starts at 12, nothing is written. If the content
// differs, that stretch becomes 5–11 and a new open one starts at 12.
void SqliteTextStore::recordText(const QString& runDirectory, const ScreenText& text)
{
    const QByteArray content = text.content.toUtf8();
    const QByteArray words = TextWords::encode(text.words);
    withDatabase(runDirectory, "record text", [&](sqlite3* database) {
        return SqliteFile::inTransaction(database, [&]() {
            // A picture read after its frame was forgotten (the reader is behind the recorder):
            // its text is not stored.
            SqliteStatement kind(database, "SELECT kind FROM frames WHERE number = ?1");
            if (kind.prepared() != SQLITE_OK)
                return kind.prepared();
            kind.bind(1, text.firstFrame);
            // A frame with no row in frames gives SQLITE_DONE here, and its text is stored.
            if (kind.step() == SQLITE_ROW
                && sqlite3_column_int(kind.get(), 0) == int(FrameKind::Forgotten))
                return SQLITE_OK;
            // The same frames read again: the new reading replaces the old.
            int result = TextGrams::forget(database, "first_frame = ?1", text.firstFrame);
            if (result != SQLITE_OK)
                return result;
            SqliteStatement replaced(database, "DELETE FROM texts WHERE first_frame = ?1");
            if (replaced.prepared() != SQLITE_OK)
                return replaced.prepared();
            result = replaced.bind(1, text.firstFrame).run();
            if (result != SQLITE_OK)
                return result;
            // Only the nearest earlier stretch is compared; older ones are never extended or ended
            // here.
            SqliteStatement before(database,
                "SELECT id, last_frame, content FROM texts WHERE first_frame < ?1 "
                "ORDER BY first_frame DESC LIMIT 1");
            if (before.prepared() != SQLITE_OK)
                return before.prepared();
            before.bind(1, text.firstFrame);
            result = before.step();
            if (result != SQLITE_ROW && result != SQLITE_DONE)
                return result;
            const bool hasBefore = result == SQLITE_ROW;
            const qint64 beforeId = hasBefore ? sqlite3_column_int64(before.get(), 0) : 0;
            const bool beforeOpen = hasBefore && before.isNull(1);
            const qint64 beforeLast = hasBefore ? sqlite3_column_int64(before.get(), 1) : 0;
            // The comparison is of the UTF-8 bytes, the same encoding that is stored.
            const bool sameText = hasBefore && before.bytes(2) == content;

            // The stretch carries on only if no frame lies between it and this reading. If the
            // stretch before ended at 9 and this reading starts at 10, 9 == 10 - 1 and the stretch
            // is reopened. If it ended at 8, frame 9 lies between, so a new row is inserted even
            // though the text is the same.
            if (text.lastFrame == 0 && sameText
                && (beforeOpen || beforeLast == text.firstFrame - 1)) {
                // The screen still shows what it showed: that stretch goes on.
                if (beforeOpen)
                    return SQLITE_OK;
                SqliteStatement reopen(
                    database, "UPDATE texts SET last_frame = NULL WHERE id = ?1");
                return reopen.prepared() != SQLITE_OK ? reopen.prepared()
                                                      : reopen.bind(1, beforeId).run();
            }
            // The open stretch ends on the frame before this reading, so that two stretches never
            // both stay open.
            if (beforeOpen) {
                SqliteStatement close(database, "UPDATE texts SET last_frame = ?2 WHERE id = ?1");
                if (close.prepared() != SQLITE_OK)
                    return close.prepared();
                result = close.bind(1, beforeId).bind(2, text.firstFrame - 1).run();
                if (result != SQLITE_OK)
                    return result;
            }
            SqliteStatement insert(database,
                "INSERT INTO texts(first_frame, last_frame, captured_ms, content, words, app, "
                "window_title) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            if (insert.prepared() != SQLITE_OK)
                return insert.prepared();
            insert.bind(1, text.firstFrame)
                .bind(3, text.capturedMs)
                .bind(4, content)
                .bind(5, words, true);
            // A NULL last_frame is what textAt and unreadFrames read as an open stretch.
            if (text.lastFrame == 0)
                insert.bindNull(2);
            else
                insert.bind(2, text.lastFrame);
            // Not known: NULL, not an empty text.
            const QByteArray app = text.app.toUtf8();
            const QByteArray title = text.windowTitle.toUtf8();
            if (app.isEmpty())
                insert.bindNull(6);
            else
                insert.bind(6, app);
            if (title.isEmpty())
                insert.bindNull(7);
            else
                insert.bind(7, title);
            result = insert.run();
            // Its characters for short terms in the same transaction, and a few of the stretches
            // still without them (an index of an older version gets them bit by bit).
            return result == SQLITE_OK ? TextGrams::indexPending(database, 1 + kPendingPerWrite)
                                       : result;
        });
    });
}

// The stretch with the greatest first_frame at or before frame covers it only if the stretch is
// open or ends at or after frame. With stretches 1–4 and 8–open, frame 6 finds 1–4, which ends at
// 4 < 6, and gives nothing; frame 20 finds the open 8 and gives it. The result is also empty when
// the database cannot be read.
std::optional<ScreenText> SqliteTextStore::textAt(const QString& runDirectory, qint32 frame)
{
    std::optional<ScreenText> found;
    withDatabase(runDirectory, "read text", [&](sqlite3* database) {
        SqliteStatement select(database,
            "SELECT first_frame, last_frame, captured_ms, content, words, app, window_title "
            "FROM texts "
            "WHERE first_frame <= ?1 ORDER BY first_frame DESC LIMIT 1");
        if (select.prepared() != SQLITE_OK)
            return select.prepared();
        select.bind(1, frame);
        const int result = select.step();
        if (result == SQLITE_DONE)
            return SQLITE_OK;
        if (result != SQLITE_ROW)
            return result;
        const bool open = select.isNull(1);
        if (!open && sqlite3_column_int(select.get(), 1) < frame)
            return SQLITE_OK;
        ScreenText text;
        text.firstFrame = sqlite3_column_int(select.get(), 0);
        // An open stretch comes back with lastFrame 0, the same convention that recordText takes
        // in.
        text.lastFrame = open ? 0 : sqlite3_column_int(select.get(), 1);
        text.capturedMs = sqlite3_column_int64(select.get(), 2);
        text.content = QString::fromUtf8(select.bytes(3));
        const QByteArray words = select.bytes(4);
        text.words = TextWords::decode(words.constData(), words.size());
        text.app = QString::fromUtf8(select.bytes(5));
        text.windowTitle = QString::fromUtf8(select.bytes(6));
        found = std::move(text);
        return SQLITE_OK;
    });
    return found;
}

// Traced with lastFrame 20 and rows (1,3), (6,NULL), (10,12): after row 1, next is 4. Row 6 gives
// the gap 4–5 and, being open, sets next to 7. Row 10 first pulls next up to 10, with no gap, and
// then sets it to 13. The tail then gives 13–20, and the result is (13,20), (4,5).
QList<FrameRange> SqliteTextStore::unreadFrames(const QString& runDirectory, qint32 lastFrame)
{
    QList<FrameRange> unread;
    withDatabase(runDirectory, "find unread frames", [&](sqlite3* database) {
        SqliteStatement select(
            database, "SELECT first_frame, last_frame FROM texts ORDER BY first_frame");
        if (select.prepared() != SQLITE_OK)
            return select.prepared();
        // The first frame that no stretch so far covers.
        qint64 next = 1;
        // An open stretch covers up to the next one, or to the last frame.
        bool openBefore = false;
        int result = SQLITE_OK;
        while ((result = select.step()) == SQLITE_ROW) {
            const qint64 first = sqlite3_column_int64(select.get(), 0);
            // An open stretch covers every frame up to the next stretch's start, so those frames
            // are not a gap.
            if (openBefore)
                next = std::max(next, first);
            if (first > next && next <= lastFrame)
                unread.append({ qint32(next), qint32(std::min<qint64>(first - 1, lastFrame)) });
            openBefore = select.isNull(1);
            // Taking the maximum keeps next from moving back when a stretch lies inside frames
            // already covered.
            next = std::max(
                next, openBefore ? first + 1 : sqlite3_column_int64(select.get(), 1) + 1);
        }
        if (result != SQLITE_DONE)
            return result;
        // The last stretch, when open, covers everything to lastFrame, so there is no tail gap.
        if (openBefore)
            next = std::max<qint64>(next, qint64(lastFrame) + 1);
        if (next <= lastFrame)
            unread.append({ qint32(next), lastFrame });
        // Gaps are found oldest first and returned newest first.
        std::reverse(unread.begin(), unread.end());
        return SQLITE_OK;
    });
    return unread;
}

void SqliteTextStore::indexShortTerms(const QString& runDirectory)
{
    // indexed starts at the batch size so that at least one transaction runs. A batch that indexed
    // fewer than kPendingPerTransaction stretches means none are left, and the loop stops at the
    // first error. Each batch commits on its own.
    withDatabase(runDirectory, "index short terms", [&](sqlite3* database) {
        int indexed = kPendingPerTransaction;
        int result = SQLITE_OK;
        while (result == SQLITE_OK && indexed == kPendingPerTransaction)
            result = SqliteFile::inTransaction(database, [&]() {
                return TextGrams::indexPending(database, kPendingPerTransaction, &indexed);
            });
        return result;
    });
}

void SqliteTextStore::forgetText(const QString& runDirectory)
{
    // The triggers are dropped before the DELETE, so that removing the rows does not go through
    // them, and createTables then builds the tables and triggers anew inside the same transaction.
    withDatabase(runDirectory, "forget text", [&](sqlite3* database) {
        // Pages freed are overwritten, so that the screen's text does not linger in the file.
        int result = sqlite3_exec(database, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
        if (result == SQLITE_OK)
            result = SqliteFile::inTransaction(database, [&]() {
                // Dropped rather than emptied row by row through its triggers: a week of text
                // would hold the frames' connection off for seconds.
                int dropped = sqlite3_exec(database,
                    "DROP TRIGGER IF EXISTS texts_inserted; DROP TRIGGER IF EXISTS texts_deleted; "
                    "DROP TRIGGER IF EXISTS texts_changed; DROP TABLE IF EXISTS texts_fts; "
                    "DROP TRIGGER IF EXISTS texts_short_pending; "
                    "DROP TRIGGER IF EXISTS texts_short_gone; DROP TABLE IF EXISTS texts_short; "
                    "DROP TABLE IF EXISTS texts_unindexed; DELETE FROM texts;",
                    nullptr, nullptr, nullptr);
                return dropped == SQLITE_OK ? SqliteFile::createTables(database) : dropped;
            });
        // The old pages in the write-ahead log too; readers may keep it from being emptied.
        if (result == SQLITE_OK)
            sqlite3_exec(database, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        return result;
    });
}

std::optional<FrameRange> SqliteTextStore::framesCapturedSince(
    const QString& runDirectory, qint64 fromMs)
{
    std::optional<FrameRange> found;
    // MIN and MAX over no rows still give one row, holding NULLs, which the isNull check turns
    // into an empty result.
    withDatabase(runDirectory, "find recent frames", [&](sqlite3* database) {
        SqliteStatement select(
            database, "SELECT MIN(number), MAX(number) FROM frames WHERE captured_ms >= ?1");
        if (select.prepared() != SQLITE_OK)
            return select.prepared();
        const int result = select.bind(1, fromMs).step();
        if (result == SQLITE_ROW && !select.isNull(0))
            found = FrameRange { qint32(sqlite3_column_int(select.get(), 0)),
                qint32(sqlite3_column_int(select.get(), 1)) };
        return result == SQLITE_ROW || result == SQLITE_DONE ? SQLITE_OK : result;
    });
    return found;
}

bool SqliteTextStore::forgetFramesFrom(
    const QString& runDirectory, qint32 first, const FileInfo& replacement)
{
    // With first = 50: a stretch 40–open or 45–60 becomes 40–49 or 45–49, a stretch 30–39 is
    // untouched, and stretches starting at 50 or later are deleted. Frames from 50 on are marked
    // Forgotten, which makes recordText skip any text read for them afterwards.
    return withDatabase(runDirectory, "forget frames", [&](sqlite3* database) {
        int result = sqlite3_exec(database, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
        if (result == SQLITE_OK)
            result = SqliteFile::inTransaction(database, [&]() {
                int done = TextGrams::forget(database, "first_frame >= ?1", first);
                if (done != SQLITE_OK)
                    return done;
                SqliteStatement remove(database, "DELETE FROM texts WHERE first_frame >= ?1");
                SqliteStatement end(database,
                    "UPDATE texts SET last_frame = ?1 - 1 WHERE first_frame < ?1 AND "
                    "(last_frame IS NULL OR last_frame >= ?1)");
                SqliteStatement mark(database,
                    "UPDATE frames SET kind = ?2, file_inode = ?3, file_size = ?4, "
                    "file_mtime_ns = ?5 WHERE number >= ?1");
                // All three statements are prepared before any of them runs, so a failed
                // preparation returns before anything is changed.
                for (const SqliteStatement* statement : { &remove, &end, &mark })
                    if (statement->prepared() != SQLITE_OK)
                        return statement->prepared();
                if ((done = remove.bind(1, first).run()) != SQLITE_OK
                    || (done = end.bind(1, first).run()) != SQLITE_OK)
                    return done;
                done = mark.bind(1, first)
                           .bind(2, qint64(FrameKind::Forgotten))
                           .bind(3, qint64(replacement.inode))
                           .bind(4, qint64(replacement.size))
                           .bind(5, qint64(replacement.modifiedNs))
                           .run();
                if (done != SQLITE_OK)
                    return done;
                // The search terms of what was deleted stay in older segments until merged.
                return sqlite3_exec(database,
                    "INSERT INTO texts_fts(texts_fts) VALUES('optimize'); "
                    "INSERT INTO texts_short(texts_short) VALUES('optimize');",
                    nullptr, nullptr, nullptr);
            });
        // Rows rewritten earlier (a stretch ended, text replaced) left their old bytes in the
        // pages' free space: the database is written anew, through the write-ahead log, which is
        // then emptied into it and cut to nothing.
        if (result == SQLITE_OK)
            result = sqlite3_exec(database, "VACUUM", nullptr, nullptr, nullptr);
        if (result == SQLITE_OK)
            result = sqlite3_exec(
                database, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        // True only if the transaction, the VACUUM and the checkpoint all succeed.
        return result;
    });
}
