/*
 * Converts a BMP file named by a path text into a JPEG file. The source is read whole into a
 * reused buffer, parsed, compressed by one TurboJPEG handle into a reused output buffer, given the
 * requested density and written by rename. Both buffers grow and are kept between calls, and a
 * handle that fails is replaced before the next call.
 */
#include "platform/TurboJpegConverter.h"

#include "platform/BmpImage.h"
#include "platform/FileIo.h"
#include "platform/PlatformLog.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <turbojpeg.h>

namespace {

// Writes the resolution into the JFIF header that TurboJPEG puts first: units 1 (dots per inch),
// then the horizontal and vertical density.
void setJfifDensity(unsigned char* jpeg, unsigned long size, int dotsPerInch)
{
    constexpr unsigned long kUnitsAt = 13;
    // The JFIF fields follow SOI (bytes 0-1), the APP0 marker FFE0 (2-3), its length (4-5), "JFIF"
    // with its terminating zero (6-10) and the version (11-12). Units at 13 and the two 16-bit
    // densities run to byte 17, hence at least 18 bytes.
    if (size < kUnitsAt + 5 || jpeg[2] != 0xFF || jpeg[3] != 0xE0
        || std::memcmp(jpeg + 6, "JFIF", 5) != 0)
        return;
    // The densities are 16-bit fields stored high byte first: 96 dots per inch gives 0x00 0x60 in
    // each.
    const int density = std::min(dotsPerInch, 0xFFFF);
    jpeg[kUnitsAt] = 1;
    for (unsigned long at : { kUnitsAt + 1, kUnitsAt + 3 }) {
        jpeg[at] = static_cast<unsigned char>(density >> 8);
        jpeg[at + 1] = static_cast<unsigned char>(density);
    }
}

bool exists(const QString& localPath)
{
    struct stat info;
    // lstat, so a dangling symbolic link also counts as an existing output.
    return ::lstat(QFile::encodeName(localPath).constData(), &info) == 0;
}

} // namespace

TurboJpegConverter::TurboJpegConverter(const PathMapping& paths)
    : m_paths(paths)
    , m_encoder(tjInitCompress())
{
}

TurboJpegConverter::~TurboJpegConverter()
{
    tjFree(m_jpeg);
    if (m_encoder)
        tjDestroy(m_encoder);
}

bool TurboJpegConverter::convertImage(const QString& source, const QString& destination,
    bool progressive, int qualityPercent, bool replaceExisting, int dotsPerInch)
{
    if (!m_encoder) {
        qCDebug(lcPlatform) << "no JPEG encoder:" << tjGetErrorStr2(nullptr);
        return false;
    }
    const QString input = m_paths.existingPath(source);
    if (input.isEmpty() || !FileIo::readAll(input, m_bitmap)) {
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
    const QString output = m_paths.writePath(destination);
    if (output.isEmpty()) {
        qCDebug(lcPlatform) << "cannot write" << destination << ": its directory is missing";
        return false;
    }
    if (!replaceExisting && exists(output))
        return false;

    const unsigned long needed = tjBufSize(bitmap->width, bitmap->height, TJSAMP_420);
    // tjAlloc takes an int size, so a worst case past INT_MAX cannot be allocated.
    if (needed > unsigned(std::numeric_limits<int>::max())) {
        qCDebug(lcPlatform) << source << "is too large to encode";
        return false;
    }
    if (needed > m_jpegCapacity) {
        tjFree(m_jpeg);
        m_jpeg = tjAlloc(int(needed));
        m_jpegCapacity = m_jpeg ? needed : 0;
        if (!m_jpeg)
            return false;
    }
    unsigned long size = m_jpegCapacity;
    // NOREALLOC forbids TurboJPEG from growing m_jpeg, which is why the buffer above is sized for
    // the worst case from tjBufSize.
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
    return FileIo::writeAtomically(output, m_jpeg, size);
}
