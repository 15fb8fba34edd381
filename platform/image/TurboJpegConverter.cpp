#include "platform/image/TurboJpegConverter.h"

#include "platform/PlatformLog.h"
#include "platform/files/FileSystem.h"
#include "platform/image/BmpImage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <turbojpeg.h>

namespace {

// Writes the resolution into the JFIF header that TurboJPEG puts first: units 1 (dots per inch),
// then the horizontal and vertical density.
void setJfifDensity(unsigned char* jpeg, unsigned long size, int dotsPerInch)
{
    constexpr unsigned long kUnitsAt = 13;
    if (size < kUnitsAt + 5 || jpeg[2] != 0xFF || jpeg[3] != 0xE0
        || std::memcmp(jpeg + 6, "JFIF", 5) != 0)
        return;
    const int density = std::min(dotsPerInch, 0xFFFF);
    jpeg[kUnitsAt] = 1;
    for (unsigned long at : { kUnitsAt + 1, kUnitsAt + 3 }) {
        jpeg[at] = static_cast<unsigned char>(density >> 8);
        jpeg[at + 1] = static_cast<unsigned char>(density);
    }
}

} // namespace

TurboJpegConverter::TurboJpegConverter(FileSystem& files)
    : m_files(files)
    , m_encoder(tjInitCompress())
{
}

TurboJpegConverter::~TurboJpegConverter()
{
    m_warmUp.finish();
    tjFree(m_jpeg);
    if (m_encoder)
        tjDestroy(m_encoder);
}

void TurboJpegConverter::prepare(int width, int height)
{
    m_warmUp.finish();
    if (width <= 0 || height <= 0)
        return;
    const qsizetype bitmapBytes = qsizetype(BmpImage::fileSize32(width, height));
    if (m_bitmap.size() < bitmapBytes)
        m_bitmap.resize(bitmapBytes);
    if (!reserveJpeg(tjBufSize(width, height, TJSAMP_420)))
        return;
    m_warmUp.start(
        { { reinterpret_cast<std::byte*>(m_bitmap.data()), std::size_t(m_bitmap.size()) },
            { reinterpret_cast<std::byte*>(m_jpeg), std::size_t(m_jpegCapacity) } });
}

bool TurboJpegConverter::reserveJpeg(unsigned long bytes)
{
    if (bytes > unsigned(std::numeric_limits<int>::max()))
        return false;
    if (bytes <= m_jpegCapacity)
        return true;
    tjFree(m_jpeg);
    m_jpeg = tjAlloc(int(bytes));
    m_jpegCapacity = m_jpeg ? bytes : 0;
    return m_jpeg != nullptr;
}

bool TurboJpegConverter::convertImage(const QString& source, const QString& destination,
    bool progressive, int qualityPercent, bool replaceExisting, int dotsPerInch, Reserve reserve)
{
    m_warmUp.finish();
    if (!m_encoder) {
        qCDebug(lcPlatform) << "no JPEG encoder:" << tjGetErrorStr2(nullptr);
        return false;
    }
    if (!m_files.readFileInto(source, m_bitmap)) {
        qCDebug(lcPlatform) << "cannot read" << source;
        return false;
    }
    const auto bitmap = BmpImage::parse(
        reinterpret_cast<const std::uint8_t*>(m_bitmap.constData()), std::size_t(m_bitmap.size()));
    if (!bitmap) {
        qCDebug(lcPlatform) << source << "is not a BMP image this converter reads"
                            << "(" << m_bitmap.size() << "bytes )";
        return false;
    }
    if (!replaceExisting && m_files.exists(destination))
        return false;

    if (!reserveJpeg(tjBufSize(bitmap->width, bitmap->height, TJSAMP_420))) {
        qCDebug(lcPlatform) << source << "is too large to encode";
        return false;
    }
    unsigned long size = m_jpegCapacity;
    int flags = TJFLAG_NOREALLOC;
    if (bitmap->bottomUp)
        flags |= TJFLAG_BOTTOMUP;
    if (progressive)
        flags |= TJFLAG_PROGRESSIVE;
    const int pixelFormat = bitmap->bytesPerPixel == 4 ? TJPF_BGRX : TJPF_BGR;
    if (tjCompress2(m_encoder, bitmap->firstRow, bitmap->width, int(bitmap->stride), bitmap->height,
            pixelFormat, &m_jpeg, &size, TJSAMP_420, std::clamp(qualityPercent, 1, 100), flags)
        != 0) {
        qCDebug(lcPlatform) << "JPEG encoding failed:" << tjGetErrorStr2(m_encoder);
        // A failed call can leave the handle unusable; the next frame gets a new one.
        tjDestroy(m_encoder);
        m_encoder = tjInitCompress();
        return false;
    }
    if (dotsPerInch > 0)
        setJfifDensity(m_jpeg, size, dotsPerInch);
    return m_files.replaceFile(destination, m_jpeg, size, reserve);
}
