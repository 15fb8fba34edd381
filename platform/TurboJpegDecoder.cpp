/*
 * Decodes JPEG bytes into a picture fitted to a box. The header gives the size, the smallest
 * TurboJPEG scaling factor that still covers the fitted size cuts the decoding work, and the
 * scaler resamples the decoded pixels into the final image. The decoder handle and the pixel
 * buffer are kept between calls.
 */
#include "platform/TurboJpegDecoder.h"

#include "platform/PlatformLog.h"

#include <algorithm>
#include <cmath>
#include <turbojpeg.h>

namespace {

// The largest size of the picture that fits inside box, at least one pixel a side.
QSize fittedSize(int width, int height, QSize box)
{
    // 1920x1080 into a 300x300 box scales by min(0.156, 0.278) to 300x169; a box larger than the
    // picture scales it up.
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
        return {};
    }
    const QSize target = fittedSize(width, height, box);

    // The factors come largest first; keep the last one that still covers the target.
    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    tjscalingfactor chosen { 1, 1 };
    for (int i = 0; i < factorCount; ++i) {
        const tjscalingfactor factor = factors[i];
        // Factors above one would enlarge the decoded pixels, and the scaler does any enlarging
        // itself.
        if (factor.num > factor.denom)
            continue;
        // For 1920x1080 fitted to 320x180, where the list holds 1/4 and 1/8, 1/4 gives 480x270 and
        // is kept while 1/8 gives 240x135 and is not. When the target is larger than the picture,
        // no factor covers it and 1/1 stays.
        if (TJSCALED(width, factor) >= target.width()
            && TJSCALED(height, factor) >= target.height())
            chosen = factor;
    }
    const int decodedWidth = TJSCALED(width, chosen);
    const int decodedHeight = TJSCALED(height, chosen);
    // Checked before m_decoded is resized, so the limit bounds the memory the buffer takes.
    if (std::int64_t(decodedWidth) * decodedHeight > kMaxDecodedPixels) {
        qCDebug(lcPlatform) << "JPEG image too large:" << width << "x" << height;
        return {};
    }
    const int stride = decodedWidth * 4;
    m_decoded.resize(std::size_t(stride) * std::size_t(decodedHeight));
    // A file cut short decodes with a warning and grey rows: count it as no picture.
    if (tjDecompress2(m_decoder, data, size, m_decoded.data(), decodedWidth, stride, decodedHeight,
            TJPF_BGRX, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS)
        != 0) {
        qCDebug(lcPlatform) << "JPEG image does not decode whole:" << tjGetErrorStr2(m_decoder);
        return {};
    }
    QImage picture(target, QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    m_scaler.scale(m_decoded.data(), decodedWidth, decodedHeight, stride, picture.bits(),
        target.width(), target.height(), picture.bytesPerLine());
    return picture;
}
