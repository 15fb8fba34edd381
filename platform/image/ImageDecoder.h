#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Turns the bytes of an image file into a picture of a given size.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;

    // The picture scaled to the largest size that fits inside box with its aspect ratio kept, or a
    // null image when the bytes hold no picture that decodes whole.
    virtual QImage decodeToFit(const QByteArray& bytes, QSize box) = 0;
};
