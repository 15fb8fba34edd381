#pragma once

#include <QByteArray>

// An 8-bit grey picture, rows top to bottom, width bytes each.
struct GreyPicture {
    int width = 0;
    int height = 0;
    QByteArray pixels; // width * height bytes

    bool isNull() const { return width <= 0 || height <= 0; }
};
