#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QtGlobal>

// A stretch of frames whose text matches a query.
struct TextHit {
    QString run; // the kept run's name (FrameStore::keptRunsDirectory); empty for the current run
    QString runDirectory; // its folder, a path text
    qint32 firstFrame = 0;
    qint32 lastFrame = 0;
    qint64 capturedMs = 0; // of firstFrame
    QString line; // the line of text with the first match in it
    QList<QRect> boxes; // where the matching words are, in frame coordinates
};

struct TextSearchResult {
    QList<TextHit> hits; // newest first: by run (current first, then kept runs newest first), then
                         // by frame, highest first
    // Some run's index was damaged or locked and is being rebuilt, or its text is not read yet:
    // what it holds may be missing from the hits.
    bool rebuilding = false;
};

// Finds the stretches of frames whose text matches a query: every word of it (letters without
// regard to case, Chinese by characters, so one character is a query), "quoted words" as a
// phrase.
class TextSearch {
public:
    virtual ~TextSearch() = default;
    // runName: a kept run's name, the current run's for "", or every run with allRuns.
    virtual TextSearchResult search(
        const QString& query, bool allRuns = true, const QString& runName = {})
        = 0;
};

// For those that search nothing (tests of other parts, benchmarks).
class NoTextSearch : public TextSearch {
public:
    TextSearchResult search(const QString&, bool, const QString&) override { return {}; }
};
