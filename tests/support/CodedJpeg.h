#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// JPEG files coded in ways TurboJPEG does not write, made with libjpeg itself: what may turn up in
// the frames folder besides the recorder's own frames.
struct JpegCoding {
    bool arithmetic = false;
    // libjpeg's standard progression (ten scans in colour, six in grey).
    bool progressive = false;
    // When not 0: progressive in this many scans of one coefficient and one bit each, of the
    // picture in grey.
    int singleBitScans = 0;
    // 4:4:4 rather than 4:2:0.
    bool fullChroma = false;
};
QByteArray encodeCodedJpeg(const QImage& picture, const JpegCoding& coding);

// The file with its frame header declaring another size; the coded data stays as it is.
QByteArray withDeclaredSize(QByteArray jpeg, QSize size);

// The file with fill bytes before every scan header and a restart and a TEM marker, neither with a
// segment, in front of each: all of which libjpeg passes over.
QByteArray withFillBytesAndStrayMarkers(const QByteArray& jpeg);
