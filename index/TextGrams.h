#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;

// The characters and character pairs of each stretch's text, for the terms that the trigram index
// cannot find (one or two characters): table texts_short (FTS5, contentless, rows only), a token
// a distinct folded character or pair of a line. Rows of texts that another writer added without
// them (an older version, a copy of a run's index) are listed in texts_unindexed until they get
// them; a search looks through those stretches' text instead.
namespace TextGrams {

// Terms of this many characters or fewer are found through texts_short.
constexpr int kLongest = 2;

// The tokens of a text: its distinct folded characters and pairs of a line, separated by spaces.
QByteArray of(const QString& content);
// The token of a term of one or two characters (folded), as of() gives it.
QByteArray token(const QString& foldedTerm);

// Gives up to limit (all: -1) stretches listed in texts_unindexed their tokens, newest first, in
// the caller's transaction: SQLite's result; how many it gave them in indexed.
int indexPending(sqlite3* database, int limit, int* indexed = nullptr);
// Takes the tokens of the stretches that rows of texts (its SQL condition on table texts) selects
// out of texts_short, before they are deleted: SQLite's result.
int forget(sqlite3* database, const char* where, qint64 value);

} // namespace TextGrams
