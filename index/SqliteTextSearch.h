#pragma once

#include "index/TextSearch.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class FileSystem;
class RunCatalogue;

// Searches the text in the runs' index databases (SqliteTextStore's tables), each opened
// read-only for the search and closed after it, so that a search may run on any thread: the
// current run first, then the kept runs newest first, each run's stretches from the last frame
// back, along the index of first frames, so that a page of results reads only the stretches it
// needs.
//
// Which stretches may hold a term the indexes say: terms of three characters or more the trigram
// index (texts_fts MATCH), shorter ones texts_short (TextGrams); a term that line breaks may fall
// inside by what it shows around a few of the places where they may. The text of the stretches
// they let through is then looked at (a scan of the UTF-8 text, with no copy of it where the term
// has no letter that has a case; across line breaks, in a copy with its lines joined).
class SqliteTextSearch : public TextSearch {
public:
    SqliteTextSearch(FileSystem& files, RunCatalogue& runs);

    TextSearchResult search(
        const QString& query, bool allRuns = true, const QString& runName = {}) override;
    TextSearchResult searchPage(const QString& query, const TextHit* after, int limit) override;
    qsizetype count(const QString& query) override;
    TextWindow windowAt(const QString& runDirectory, qint32 frame) override;
    QList<TextHit> placesInRun(
        const QString& query, const QString& runDirectory, qsizetype* countAll = nullptr) override;

    // The terms of a query: words between white space, and "quoted words" as one term (a phrase:
    // its white space as the text has it, one space between words, none where a Chinese
    // character meets a word). Empty when the query has none.
    static QStringList terms(const QString& query);
    // The program a query asks for (app:NAME), the last where it names several; empty for any.
    static QString appOf(const QString& query);
    static constexpr QLatin1StringView kAppPrefix { "app:" };

private:
    struct Plan;
    static std::optional<Plan> plan(const QString& query);
    std::vector<QString> runNames(bool allRuns, const QString& runName);
    // Gives found the results of a run, newest first, from the stretches before beforeFrame, until
    // it returns false; their line and boxes with describe. False when its index could not be
    // read (missing, locked, damaged, or its text not read yet).
    bool searchRun(const QString& name, const Plan& plan, qint32 beforeFrame, bool describe,
        const std::function<bool(TextHit&&)>& found);

    FileSystem& m_files;
    RunCatalogue& m_runs;
};
