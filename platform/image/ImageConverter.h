#pragma once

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
    // Returns whether the destination now holds the new image.
    virtual bool convertImage(const QString& source, const QString& destination, bool progressive,
        int qualityPercent, bool replaceExisting, int dotsPerInch)
        = 0;
};
