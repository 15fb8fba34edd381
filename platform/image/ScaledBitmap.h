#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

class AreaScaler;

// Scales 32-bit screen pixels into the bytes of a complete 32-bit bottom-up BMP file of width x
// height, in file's buffer, which is reused from one capture to the next. False when the scaler
// takes no such sizes.
bool scaleIntoBitmap(AreaScaler& scaler, const std::uint8_t* pixels, int sourceWidth,
    int sourceHeight, std::ptrdiff_t sourceStride, int width, int height, QByteArray& file);
