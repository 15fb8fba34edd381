#pragma once

#include "platform/files/FileSystem.h"

#include <QString>

// Converts an image file into a JPEG file. Paths are the program's path texts.
class ImageConverter {
public:
    virtual ~ImageConverter() = default;

    // Reads the BMP file at source and writes a JPEG file at destination.
    // progressive: a progressive rather than a baseline JPEG.
    // qualityPercent: JPEG quality, 1 to 100.
    // replaceExisting: whether an existing destination is replaced or left as it is.
    // dotsPerInch: the resolution written into the file; 0 leaves it unspecified.
    // reserve: whether the JPEG may be written below the disk's reserve of free space.
    // Returns whether the destination now holds the new image.
    virtual bool convertImage(const QString& source, const QString& destination, bool progressive,
        int qualityPercent, bool replaceExisting, int dotsPerInch, Reserve reserve)
        = 0;
    // Conversions of bitmaps of width x height are to come: what they need is made ready in the
    // background, so that the first costs no more than the others.
    virtual void prepare(int /*width*/, int /*height*/) { }

    bool convertImage(const QString& source, const QString& destination, bool progressive,
        int qualityPercent, bool replaceExisting, int dotsPerInch)
    {
        return convertImage(source, destination, progressive, qualityPercent, replaceExisting,
            dotsPerInch, Reserve::Keep);
    }
};
