#pragma once

#include "index/ScreenText.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QSize>

#include <deque>
#include <optional>

// The words of the last regions the reader read, by their pixels: a window switched back to, a
// dialog shown again, a page as it was is not read again, wherever on the screen it is now.
// Lines seen before within other pictures are the reader's own cache; this spares the finding of
// the lines as well, which reads every pixel of the region. Not thread-safe: its owner locks.
class RecentReads {
public:
    static constexpr int kRegions = 32;

    // The words read from a region of size whose compressed grey pixels were packed, placed at
    // origin; none when no such picture was read lately.
    std::optional<QList<TextWord>> find(
        const QSize& size, const QByteArray& packed, const QPoint& origin) const;
    // words (screen coordinates) were read from such a region at origin.
    void remember(const QSize& size, const QByteArray& packed, const QPoint& origin,
        const QList<TextWord>& words);
    void clear() { m_reads.clear(); }

private:
    struct Read {
        QByteArray key;
        QList<TextWord> words; // from the region's top left corner
    };
    static QByteArray keyOf(const QSize& size, const QByteArray& packed);

    std::deque<Read> m_reads; // the newest first
};
