#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QtGlobal>

#include <algorithm>

// Frames whose text matches a query: a stretch of them, or adjacent stretches that show the
// matching line in the same place (a line that stays while a clock beside it ticks) merged into
// one result.
struct TextHit {
    QString run; // the kept run's name (FrameStore::keptRunsDirectory); empty for the current run
    QString runDirectory; // its folder, a path text
    qint32 firstFrame = 0;
    qint32 lastFrame = 0;
    qint64 capturedMs = 0; // of firstFrame
    QString line; // the line of text with the first match in it
    QList<QRect> boxes; // where the matching words are, in frame coordinates
    // The window that had the keyboard at firstFrame: its program and title; empty where not
    // known.
    QString app {};
    QString windowTitle {};
};

struct TextSearchResult {
    QList<TextHit> hits; // newest first: by run (current first, then kept runs newest first), then
                         // by frame, highest first
    // Some run's index was damaged or locked and is being rebuilt, or its text is not read yet:
    // what it holds may be missing from the hits.
    bool rebuilding = false;
    // A page of them: more come after the last (searchPage from it).
    bool more = false;
};

// The window that had the keyboard at a frame, as its stretch of text keeps it; empty where not
// known.
struct TextWindow {
    QString app;
    QString title;
};

// Finds the frames whose text matches a query: every word of it (letters without regard to
// case, Chinese by characters, so one character is a query), "quoted words" as a phrase, also
// where line breaks of the screen fall inside it (lines of one stretch that follow each other).
// A word app:NAME is no text to find: the frames are those where a window of that program had
// the keyboard (NAME a part of its program's name, without regard to case).
class TextSearch {
public:
    virtual ~TextSearch() = default;
    // Every result. runName: a kept run's name, the current run's for "", or every run with
    // allRuns.
    virtual TextSearchResult search(
        const QString& query, bool allRuns = true, const QString& runName = {})
        = 0;
    // At most limit results of every run, the newest first, or those that come after `after`
    // (a result of the page before); more says whether others follow. Made to be fast for the
    // first pages whatever the number of results; this one cuts search()'s.
    virtual TextSearchResult searchPage(const QString& query, const TextHit* after, int limit)
    {
        TextSearchResult result = search(query, true);
        qsizetype start = 0;
        if (after) {
            const auto at
                = std::find_if(result.hits.begin(), result.hits.end(), [&](const TextHit& hit) {
                      return hit.runDirectory == after->runDirectory
                          && hit.firstFrame == after->firstFrame;
                  });
            start = at == result.hits.end() ? result.hits.size() : at - result.hits.begin() + 1;
        }
        result.more = result.hits.size() - start > limit;
        result.hits = result.hits.mid(start, limit);
        return result;
    }
    // How many results search() gives for the query, over every run.
    virtual qsizetype count(const QString& query) { return search(query, true).hits.size(); }
    // The window kept with the stretch of text that frame of the run in runDirectory belongs to.
    virtual TextWindow windowAt(const QString& /*runDirectory*/, qint32 /*frame*/) { return {}; }
    // Every result of the run in runDirectory (a path text, as TextHit's), newest first, by its
    // frames alone (no line, no boxes): the places to mark and step through whatever pages of
    // results are listed. With countAll, also count()'s number, in the same pass over the runs.
    virtual QList<TextHit> placesInRun(
        const QString& query, const QString& runDirectory, qsizetype* countAll = nullptr)
    {
        const TextSearchResult all = search(query, true);
        if (countAll)
            *countAll = all.hits.size();
        QList<TextHit> places;
        for (const TextHit& hit : all.hits)
            if (hit.runDirectory == runDirectory)
                places.append({ hit.run, hit.runDirectory, hit.firstFrame, hit.lastFrame,
                    hit.capturedMs, {}, {}, {}, {} });
        return places;
    }
};

// For those that search nothing (tests of other parts, benchmarks).
class NoTextSearch : public TextSearch {
public:
    TextSearchResult search(const QString&, bool, const QString&) override { return {}; }
};
