/*
 * Builds the tokens that texts_short holds for each stretch's text and keeps them in step with
 * table texts. of() folds a text, collects every non-gap character and every pair of neighbouring
 * non-gap characters as a 64-bit key, sorts and dedups the keys, and spells each one in hex.
 * token() spells a folded term the same way, so a searched token equals an indexed one.
 * indexPending() and forget() both read their (id, content) rows to the end through gramsOfRows
 * before writing, and derive the tokens again from the content.
 */
#include "index/TextGrams.h"

#include "index/SqliteStatement.h"
#include "index/TextFolding.h"

#include <QList>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A character alone, or a pair: the first in the high half, the second plus one in the low.
std::uint64_t key(char32_t first, char32_t second = 0)
{
    // The +1 keeps the low half nonzero for a pair, which is how appendToken tells a pair from a
    // single character. Example: "ab" gives high 0x61 and low 0x63, spelled "u61u62".
    return (std::uint64_t(first) << 32) | (second ? std::uint64_t(second) + 1 : 0);
}

void appendHex(QByteArray& out, char32_t c)
{
    out += 'u';
    // Lowercase hex with no padding, so the 'u' marks where each character starts: 'a' gives
    // "u61".
    out += QByteArray::number(quint32(c), 16);
}

void appendToken(QByteArray& out, std::uint64_t k)
{
    appendHex(out, char32_t(k >> 32));
    if (const std::uint32_t second = std::uint32_t(k & 0xffffffffu))
        appendHex(out, char32_t(second - 1));
}

// Pairs never span a gap, so a pair is always two neighbours on one line.
bool gap(char32_t c) { return c == U'\n' || QChar::isSpace(c); }

QString columnText(sqlite3_stmt* statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
        sqlite3_column_bytes(statement, column));
}

// The (id, content) rows of statement, each with its content's grams: SQLITE_OK or the failure.
int gramsOfRows(SqliteStatement& statement, std::vector<std::pair<qint64, QByteArray>>& rows)
{
    int result = SQLITE_OK;
    // Steps to the end before returning, so the caller writes only after the SELECT is finished.
    while ((result = statement.step()) == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int64(statement.get(), 0),
            TextGrams::of(columnText(statement.get(), 1)));
    // SQLITE_DONE is a success; any other step result is passed back as the failure.
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

} // namespace

namespace TextGrams {

QByteArray of(const QString& content)
{
    // toUcs4 joins surrogate pairs, so each key holds whole code points and not UTF-16 units.
    const QList<uint> characters = TextFolding::folded(content).toUcs4();
    std::vector<std::uint64_t> keys;
    // At most two keys a character: itself and its pair with the next one.
    keys.reserve(std::size_t(characters.size()) * 2);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        if (gap(c))
            continue;
        keys.push_back(key(c));
        // The last character, or one followed by a gap, adds no pair.
        if (i + 1 < characters.size() && !gap(characters[i + 1]))
            keys.push_back(key(c, characters[i + 1]));
    }
    // Sorting and dedup make each token appear once, ordered by first character and then by pair.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QByteArray tokens;
    tokens.reserve(qsizetype(keys.size()) * 11);
    for (const std::uint64_t k : keys) {
        // Spaces go only between tokens, never before the first.
        if (!tokens.isEmpty())
            tokens += ' ';
        appendToken(tokens, k);
    }
    return tokens;
}

QByteArray token(const QString& foldedTerm)
{
    // The caller must fold; a two-character term "ab" becomes "u61u62", the same spelling
    // appendToken gives the pair key.
    const QList<uint> characters = foldedTerm.toUcs4();
    QByteArray out;
    for (const uint c : characters)
        appendHex(out, char32_t(c));
    return out;
}

int indexPending(sqlite3* database, int limit, int* indexed)
{
    // Zeroed first, so after a failure it counts only the rows finished before it.
    if (indexed)
        *indexed = 0;
    // Ids descending means newest first; with limit -1, SQLite applies no limit.
    SqliteStatement pending(database,
        "SELECT u.id, t.content FROM texts_unindexed u JOIN texts t ON t.id = u.id "
        "ORDER BY u.id DESC LIMIT ?1");
    SqliteStatement insert(database, "INSERT INTO texts_short(rowid, grams) VALUES(?1, ?2)");
    SqliteStatement done(database, "DELETE FROM texts_unindexed WHERE id = ?1");
    // Nothing is read or written unless all three statements prepared.
    for (const SqliteStatement* statement : { &pending, &insert, &done })
        if (statement->prepared() != SQLITE_OK)
            return statement->prepared();
    pending.bind(1, limit);
    std::vector<std::pair<qint64, QByteArray>> rows;
    if (const int result = gramsOfRows(pending, rows); result != SQLITE_OK)
        return result;
    for (const auto& [id, grams] : rows) {
        // Each row is inserted and then taken off the list; on a failure it returns at once, and
        // the caller's transaction decides what stays.
        if (const int result = insert.bind(1, id).bind(2, grams).run(); result != SQLITE_OK)
            return result;
        if (const int result = done.bind(1, id).run(); result != SQLITE_OK)
            return result;
        if (indexed)
            ++*indexed;
    }
    return SQLITE_OK;
}

int forget(sqlite3* database, const char* where, qint64 value)
{
    // A contentless table takes a row out only given the tokens it was given.
    const QByteArray sql = QByteArray("SELECT id, content FROM texts WHERE (") + where
        + ") AND id NOT IN (SELECT id FROM texts_unindexed)";
    // where is pasted in as SQL and binds value as ?1. Stretches still in texts_unindexed are left
    // out because texts_short holds no tokens of theirs.
    SqliteStatement indexed(database, sql.constData());
    SqliteStatement remove(
        database, "INSERT INTO texts_short(texts_short, rowid, grams) VALUES('delete', ?1, ?2)");
    for (const SqliteStatement* statement : { &indexed, &remove })
        if (statement->prepared() != SQLITE_OK)
            return statement->prepared();
    indexed.bind(1, value);
    std::vector<std::pair<qint64, QByteArray>> rows;
    if (const int result = gramsOfRows(indexed, rows); result != SQLITE_OK)
        return result;
    // Each delete passes the tokens of the content as it stands, so it must run before the texts
    // rows go.
    for (const auto& [id, grams] : rows)
        if (const int result = remove.bind(1, id).bind(2, grams).run(); result != SQLITE_OK)
            return result;
    return SQLITE_OK;
}

} // namespace TextGrams
