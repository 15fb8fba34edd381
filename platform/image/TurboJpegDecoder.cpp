#include "platform/image/TurboJpegDecoder.h"

#include "platform/PlatformLog.h"
#include "platform/image/JpegDecodingCost.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <turbojpeg.h>

namespace {

// The largest size of the picture that fits inside box, at least one pixel a side.
QSize fittedSize(int width, int height, QSize box)
{
    const double scale = std::min(double(box.width()) / width, double(box.height()) / height);
    return QSize(std::max(1, int(std::lround(width * scale))),
        std::max(1, int(std::lround(height * scale))));
}

} // namespace

TurboJpegDecoder::TurboJpegDecoder()
    : m_decoder(tjInitDecompress())
{
}

TurboJpegDecoder::~TurboJpegDecoder()
{
    if (m_decoder)
        tjDestroy(m_decoder);
}

void TurboJpegDecoder::renewDecoder()
{
    // A failed call can leave the handle unable to read the next image (after "missing SOS
    // marker", say): start each image after a failure on a new one.
    if (m_decoder)
        tjDestroy(m_decoder);
    m_decoder = tjInitDecompress();
}

bool TurboJpegDecoder::affordableToDecode(const unsigned char* data, unsigned long size)
{
    const auto cost = jpegDecodingCost(data, size);
    return cost
        && cost->blockVisits * (cost->arithmetic ? kArithmeticBlockWeight : 1) <= kMaxBlockVisits
        && cost->bufferedBytes <= kMaxBufferedBytes;
}

QImage TurboJpegDecoder::decodeToFit(const QByteArray& bytes, QSize box)
{
    if (!m_decoder || bytes.isEmpty() || box.isEmpty())
        return {};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(m_decoder, data, size, &width, &height, &subsampling, &colorspace) != 0
        || width <= 0 || height <= 0) {
        qCDebug(lcPlatform) << "not a JPEG image:" << tjGetErrorStr2(m_decoder);
        renewDecoder();
        return {};
    }
    if (!affordableToDecode(data, size)) {
        qCDebug(lcPlatform) << "JPEG image malformed or too costly to decode:" << width << "x"
                            << height;
        return {};
    }
    const QSize target = fittedSize(width, height, box);

    // Only 1, 1/2, 1/4 and 1/8 have fast inverse DCTs in libjpeg-turbo; the factors between
    // them decode slower than the full size does. Take the smallest that still covers the target.
    tjscalingfactor chosen { 1, 1 };
    for (const int denominator : { 2, 4, 8 }) {
        const tjscalingfactor factor { 1, denominator };
        if (TJSCALED(width, factor) >= target.width()
            && TJSCALED(height, factor) >= target.height())
            chosen = factor;
    }
    const int decodedWidth = TJSCALED(width, chosen);
    const int decodedHeight = TJSCALED(height, chosen);
    if (std::int64_t(decodedWidth) * decodedHeight > kMaxDecodedPixels) {
        qCDebug(lcPlatform) << "JPEG image too large:" << width << "x" << height;
        return {};
    }
    const int stride = decodedWidth * 4;
    // Freed when the call returns: the fitted picture is the only decoded frame that stays.
    const auto decoded = std::make_unique_for_overwrite<std::uint8_t[]>(
        std::size_t(stride) * std::size_t(decodedHeight));
    // A file cut short decodes with a warning and grey rows: count it as no picture.
    int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    // Shrunk to two thirds or less, a picture shows no difference between plain and smooth chroma
    // upsampling (53 dB apart on a busy frame fitted to the player), and plain is cheaper.
    if (target.width() * 3 <= decodedWidth * 2)
        flags |= TJFLAG_FASTUPSAMPLE;
    if (tjDecompress2(m_decoder, data, size, decoded.get(), decodedWidth, stride, decodedHeight,
            TJPF_BGRX, flags)
        != 0) {
        qCDebug(lcPlatform) << "JPEG image does not decode whole:" << tjGetErrorStr2(m_decoder);
        renewDecoder();
        return {};
    }
    QImage picture(target, QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    // A box so small that the picture shrinks more than the scaler takes shows nothing.
    if (!m_scaler.scale(decoded.get(), decodedWidth, decodedHeight, stride, picture.bits(),
            target.width(), target.height(), picture.bytesPerLine()))
        return {};
    return picture;
}
