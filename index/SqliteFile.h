#pragma once

#include <QString>

#include <functional>

struct sqlite3;

// What the index's connections share about its database file: how it is made private before
// SQLite opens it, what damaged means, how a damaged one is removed, and the schema that either
// connection creates when it finds it missing (the frames' side and the text's side alike).
namespace SqliteFile {

// Makes the file the user's alone before SQLite opens it (SQLite would make it 0644, and gives
// its journal files the database's mode); false when something else than a regular file of ours
// is in the way, a symbolic link above all.
bool preparePrivateFile(const QString& localPath);

// Whether a result code says the file is no database or a damaged one.
bool damaged(int result);

// Removes the database and SQLite's files beside it, its own file last: a removal cut short
// leaves no other database's write-ahead log in the way of a new one.
void removeDatabase(const QString& localPath);

// Write-ahead logging, the tables where they are missing, and the schema's version
// (SqliteFrameIndex::kSchemaVersion): SQLITE_OK or the first failure.
int prepareSchema(sqlite3* database);

// The tables where they are missing (the schema's statements alone, in the caller's transaction).
int createTables(sqlite3* database);

// BEGIN IMMEDIATE, then what work did (it returns SQLite's result) committed, or rolled back on a
// failure: SQLITE_OK or the first failure.
int inTransaction(sqlite3* database, const std::function<int()>& work);

} // namespace SqliteFile
