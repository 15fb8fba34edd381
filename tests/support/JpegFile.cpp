#include "JpegFile.h"

#include "FileFixtures.h"

#include <turbojpeg.h>

namespace {

// Stops on warnings: a file cut short decodes with a warning and grey rows, and gives no image.
QImage decodeWhole(const QByteArray& bytes)
{
    tjhandle decoder = tjInitDecompress();
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    QImage image;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (tjDecompressHeader3(decoder, data, static_cast<unsigned long>(bytes.size()), &width,
            &height, &subsampling, &colorspace)
        == 0) {
        image = QImage(width, height, QImage::Format_RGB32);
        if (tjDecompress2(decoder, data, static_cast<unsigned long>(bytes.size()), image.bits(),
                width, int(image.bytesPerLine()), height, TJPF_BGRX, TJFLAG_STOPONWARNING)
            != 0)
            image = QImage();
    }
    tjDestroy(decoder);
    return image;
}

} // namespace

QImage decodeWholeJpeg(const QString& path) { return decodeWhole(readBytes(path)); }

bool isProgressiveJpeg(const QString& path)
{
    const QByteArray bytes = readBytes(path);
    return bytes.contains(QByteArray("\xFF\xC2", 2)) && !bytes.contains(QByteArray("\xFF\xC0", 2));
}

QByteArray encodeJpeg(const QImage& picture, int qualityPercent)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    QByteArray bytes;
    if (tjCompress2(encoder, image.constBits(), image.width(), int(image.bytesPerLine()),
            image.height(), TJPF_BGRX, &jpeg, &size, TJSAMP_420, qualityPercent, 0)
        == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

QImage jpegRoundTrip(const QImage& picture, int qualityPercent)
{
    return decodeWhole(encodeJpeg(picture, qualityPercent));
}
