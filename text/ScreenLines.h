#pragma once

#include "index/ScreenText.h"

#include <QList>
#include <QRect>
#include <QString>

// The text known to be on the screen, line by line with the words' boxes (screen coordinates),
// kept up to date by re-reading only the regions that changed.
class ScreenLines {
public:
    // The region to read again for a change in changed: widened by a margin and to every whole
    // known line it touches (and again for lines the widening reaches), within bounds.
    QRect regionToRead(const QRect& changed, const QRect& bounds) const;
    // region was read again and gave words (screen coordinates): the known words that lie in it
    // are dropped, these take their place, and lines are numbered anew, top to bottom.
    void replace(const QRect& region, const QList<TextWord>& words);
    void clear();

    const QList<TextWord>& words() const;
    // The lines joined by '\n', the words of a line as WordSpacing says.
    QString content() const;

private:
    void numberLines();

    QList<TextWord> m_words; // line by line, top to bottom; a line's words left to right
};
