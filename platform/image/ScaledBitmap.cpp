#include "platform/image/ScaledBitmap.h"

#include "platform/image/AreaScaler.h"
#include "platform/image/BmpImage.h"

bool scaleIntoBitmap(AreaScaler& scaler, const std::uint8_t* pixels, int sourceWidth,
    int sourceHeight, std::ptrdiff_t sourceStride, int width, int height, QByteArray& file)
{
    const qsizetype fileSize = qsizetype(BmpImage::fileSize32(width, height));
    if (file.size() != fileSize)
        file.resize(fileSize);
    auto* bytes = reinterpret_cast<std::uint8_t*>(file.data());
    BmpImage::writeHeader32(bytes, width, height);
    // Bottom-up: the top screen row goes to the last row of the file.
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(width) * 4;
    std::uint8_t* topRow = bytes + BmpImage::kHeaderBytes + (height - 1) * rowBytes;
    return scaler.scale(
        pixels, sourceWidth, sourceHeight, sourceStride, topRow, width, height, -rowBytes);
}
