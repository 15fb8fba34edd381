#include "JpegFile.h"

#include <QFile>

#include <turbojpeg.h>

QImage decodeWholeJpeg(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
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
        // Stop on warnings: a truncated file decodes with a warning and grey rows.
        if (tjDecompress2(decoder, data, static_cast<unsigned long>(bytes.size()), image.bits(),
                width, int(image.bytesPerLine()), height, TJPF_BGRX, TJFLAG_STOPONWARNING)
            != 0)
            image = QImage();
    }
    tjDestroy(decoder);
    return image;
}

bool isProgressiveJpeg(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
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
    const QByteArray jpeg = encodeJpeg(picture, qualityPercent);
    QImage result(picture.size(), QImage::Format_RGB32);
    tjhandle decoder = tjInitDecompress();
    if (jpeg.isEmpty()
        || tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(jpeg.constData()),
               static_cast<unsigned long>(jpeg.size()), result.bits(), result.width(),
               int(result.bytesPerLine()), result.height(), TJPF_BGRX, 0)
            != 0)
        result = QImage();
    tjDestroy(decoder);
    return result;
}
