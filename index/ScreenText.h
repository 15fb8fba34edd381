#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QtGlobal>

// One word read on the screen, and where it was. Boxes are in the coordinates of what was read
// until they are stored; stored and searched, they are in frame coordinates
// (FrameStore::kFrameSize).
struct TextWord {
    QString text;
    QRect box;
    int line = 0; // words of one line of text share it; lines are numbered top to bottom

    bool operator==(const TextWord&) const = default;
};

// The text that a stretch of frames of one run shows: from firstFrame to lastFrame, or to the
// next stretch where lastFrame is 0 (the stretch still being recorded).
struct ScreenText {
    qint32 firstFrame = 0;
    qint32 lastFrame = 0;
    qint64 capturedMs = 0; // when firstFrame was captured, since the epoch
    // The lines of text, top to bottom, joined by '\n'; words of a line joined by a space,
    // but for words that meet at a Chinese, Japanese or Korean character (WordSpacing).
    QString content;
    QList<TextWord> words;
    // The window that had the keyboard when firstFrame was captured: its program and its title;
    // empty where that is not known (and for a window excluded from recording).
    QString app {};
    QString windowTitle {};
};

// A range of frame numbers, first to last, both included.
struct FrameRange {
    qint32 first = 0;
    qint32 last = 0;
    bool operator==(const FrameRange&) const = default;
};
