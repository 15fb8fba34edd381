#include "export/FrameDecoder.h"

#include "export/Ffmpeg.h"

#include "export/ExportLog.h"
#include "frames/FrameStore.h"
#include "platform/image/TurboJpegDecoder.h"

#include <QImage>

#include <cstdint>
#include <cstring>
#include <turbojpeg.h>

namespace {

// The video's pictures are the frames' size.
constexpr int kWidth = FrameStore::kFrameSize.width();
constexpr int kHeight = FrameStore::kFrameSize.height();

// JPEG's Y, Cb and Cr span 0 to 255; a video's Y spans 16 to 235 (219 steps) and its Cb and Cr 16
// to 240 (224 steps). Rounded to the nearest; x / 255 is (x + 1 + (x >> 8)) >> 8 for x below
// 65535, which keeps the loop in 16-bit lanes that the compiler vectorises.
void toVideoRange(std::uint8_t* plane, int stride, int width, int height, std::uint16_t steps)
{
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = plane + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            const auto scaled = std::uint16_t(row[x] * steps + 127);
            row[x] = std::uint8_t(16 + ((scaled + 1 + (scaled >> 8)) >> 8));
        }
    }
}

constexpr std::uint8_t kBlackY = 16;
constexpr std::uint8_t kNeutralChroma = 128;

void fillBlack(AVFrame& picture)
{
    for (int y = 0; y < kHeight; ++y)
        std::memset(picture.data[0] + std::ptrdiff_t(y) * picture.linesize[0], kBlackY, kWidth);
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < kHeight / 2; ++y)
            std::memset(picture.data[plane] + std::ptrdiff_t(y) * picture.linesize[plane],
                kNeutralChroma, kWidth / 2);
}

} // namespace

FrameDecoder::FrameDecoder()
    : m_decompressor(tjInitDecompress())
    , m_fitting(std::make_unique<TurboJpegDecoder>())
{
}

FrameDecoder::~FrameDecoder()
{
    if (m_decompressor)
        tjDestroy(m_decompressor);
    if (m_converter)
        ffmpeg().sws_freeContext(m_converter);
}

void FrameDecoder::renewDecompressor()
{
    // A failed call can leave the handle unable to read the next image.
    if (m_decompressor)
        tjDestroy(m_decompressor);
    m_decompressor = tjInitDecompress();
}

bool FrameDecoder::decode(const QByteArray& bytes, AVFrame& picture)
{
    if (!m_decompressor || bytes.isEmpty())
        return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(m_decompressor, data, size, &width, &height, &subsampling, &colorspace)
        != 0) {
        qCDebug(lcExport) << "not a JPEG image:" << tjGetErrorStr2(m_decompressor);
        renewDecompressor();
        return false;
    }
    if (width == kWidth && height == kHeight && subsampling == TJSAMP_420
        && colorspace == TJCS_YCbCr)
        return decodePlanes(data, size, picture);
    return decodeFitted(bytes, picture);
}

bool FrameDecoder::decodePlanes(const unsigned char* data, unsigned long size, AVFrame& picture)
{
    // The player's guard against files that cost far more to decode than a frame does.
    if (!TurboJpegDecoder::affordableToDecode(data, size)) {
        qCDebug(lcExport) << "JPEG image malformed or too costly to decode";
        return false;
    }
    unsigned char* planes[3] = { picture.data[0], picture.data[1], picture.data[2] };
    int strides[3] = { picture.linesize[0], picture.linesize[1], picture.linesize[2] };
    // A file cut short decodes with a warning and grey rows: count it as no picture.
    if (tjDecompressToYUVPlanes(m_decompressor, data, size, planes, kWidth, strides, kHeight,
            TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS)
        != 0) {
        qCDebug(lcExport) << "JPEG image does not decode whole:" << tjGetErrorStr2(m_decompressor);
        renewDecompressor();
        return false;
    }
    constexpr std::uint16_t kLumaSteps = 219;
    constexpr std::uint16_t kChromaSteps = 224;
    toVideoRange(picture.data[0], picture.linesize[0], kWidth, kHeight, kLumaSteps);
    toVideoRange(picture.data[1], picture.linesize[1], kWidth / 2, kHeight / 2, kChromaSteps);
    toVideoRange(picture.data[2], picture.linesize[2], kWidth / 2, kHeight / 2, kChromaSteps);
    return true;
}

bool FrameDecoder::decodeFitted(const QByteArray& bytes, AVFrame& picture)
{
    const QImage fitted = m_fitting->decodeToFit(bytes, FrameStore::kFrameSize);
    if (fitted.isNull())
        return false;
    const int width = fitted.width();
    const int height = fitted.height();
    // RGB32 is 0xffRRGGBB in memory order B, G, R, X on this little-endian machine; swscale turns
    // it into BT.601 YCbCr of the video range, as the fast path gives.
    m_converter = ffmpeg().sws_getCachedContext(m_converter, width, height, AV_PIX_FMT_BGR0, width,
        height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_converter)
        return false;
    fillBlack(picture);
    // Centred, on even rows and columns so that the chroma planes line up.
    const int left = ((kWidth - width) / 2) & ~1;
    const int top = ((kHeight - height) / 2) & ~1;
    const std::uint8_t* source[1] = { fitted.constBits() };
    const int sourceStride[1] = { int(fitted.bytesPerLine()) };
    std::uint8_t* target[3] = {
        picture.data[0] + std::ptrdiff_t(top) * picture.linesize[0] + left,
        picture.data[1] + std::ptrdiff_t(top / 2) * picture.linesize[1] + left / 2,
        picture.data[2] + std::ptrdiff_t(top / 2) * picture.linesize[2] + left / 2,
    };
    ffmpeg().sws_scale(m_converter, source, sourceStride, 0, height, target, picture.linesize);
    return true;
}
