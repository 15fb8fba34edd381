#pragma once

#include "index/TextSearch.h"

#include <QStringList>

class FileSystem;
class RunCatalogue;
struct sqlite3;

// Searches the text in the runs' index databases (SqliteTextStore's tables), each opened
// read-only for the search and closed after it: the current run first, then the kept runs newest
// first, each run's stretches from the last frame back.
//
// Terms of three characters or more are found through the trigram index (texts_fts MATCH), which
// finds nothing shorter; shorter terms are looked for in the text of the stretches the longer ones
// found, or in every stretch when the query has no longer term (a scan of the UTF-8 text, with no
// copy of it where the term has no letter that has a case).
class SqliteTextSearch : public TextSearch {
public:
    SqliteTextSearch(FileSystem& files, RunCatalogue& runs);

    TextSearchResult search(
        const QString& query, bool allRuns = true, const QString& runName = {}) override;

    // The terms of a query: words between white space, and "quoted words" as one term (a phrase:
    // its white space as the text has it, one space between words, none where a Chinese
    // character meets a word). Empty when the query has none.
    static QStringList terms(const QString& query);

private:
    struct Plan;
    // Adds the hits of a run, newest first; false when its index could not be read (missing,
    // locked, damaged, or its text not read yet).
    bool searchRun(
        const QString& name, const QString& runDirectory, const Plan& plan, QList<TextHit>& hits);

    FileSystem& m_files;
    RunCatalogue& m_runs;
};
