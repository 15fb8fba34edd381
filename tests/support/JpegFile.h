#pragma once

#include <QImage>
#include <QString>

// Decodes a JPEG file with TurboJPEG. A file that is not a JPEG, or that is cut short (the decoder
// warns of missing data), gives a null image.
QImage decodeWholeJpeg(const QString& path);

// Whether the file's encoder wrote a progressive JPEG (an SOF2 marker).
bool isProgressiveJpeg(const QString& path);

// The bytes of a JPEG file of the image, 4:2:0 chroma.
QByteArray encodeJpeg(const QImage& image, int qualityPercent);

// The image after a JPEG encode at qualityPercent with 4:2:0 chroma and a decode: what the frames
// can hold of a picture at best.
QImage jpegRoundTrip(const QImage& image, int qualityPercent);
