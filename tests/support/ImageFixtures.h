#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

// A 32-bit bottom-up BMP file of the image, as the capture writes it.
QByteArray bmpFileOf(const QImage& image);
QByteArray solidBmpFile(QSize size, QRgb color);
// A 32-bit image of one colour.
QImage solidImage(QSize size, QRgb color);

// A busy picture with thin lines, text-like strokes and colour ramps: what aliases when pixels are
// skipped.
QImage busyPicture(QSize size);

// The exact area average in double precision, rounded once at the end.
QImage referenceAreaAverage(const QImage& source, QSize target);

// The picture as the program's own area scaler shrinks it.
QImage areaScaled(const QImage& source, QSize target);

// Largest difference of any channel between two images of one size; 255 when the sizes differ.
int maxChannelDifference(const QImage& a, const QImage& b);
// Peak signal-to-noise ratio of b against a, in dB, over the three colour channels.
double psnr(const QImage& a, const QImage& b);
// Mean difference of the channels over a rectangle of both images.
double meanChannelDifference(const QImage& a, const QImage& b, const QRect& area);
// Whether no channel of the two colours differs by more than tolerance.
bool colorsNear(QRgb a, QRgb b, int tolerance);
// The average colour of a rectangle of the image.
QRgb averageColor(const QImage& image, const QRect& area);

// The picture of a BMP file that BmpImage reads; null when it reads none.
QImage imageOfBmpFile(const QByteArray& file);
