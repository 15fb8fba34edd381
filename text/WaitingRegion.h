#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>

// A region of the screen cut out for the reader, waiting its turn: what it showed, which frames
// it was shown at, and where.
struct WaitingRegion {
    QString runDirectory; // a path text
    QSize screenSize; // of the screen it was cut from
    QRect area; // on that screen
    qint32 frame = 0; // the first frame that showed it, and when it was captured
    qint64 capturedMs = 0;
    // Whether it may hold text at all: a region without is not read, its words are just gone.
    bool mayHoldText = true;
    QByteArray packed; // the grey pixels, area.width() * area.height(), compressed (qCompress)
};
