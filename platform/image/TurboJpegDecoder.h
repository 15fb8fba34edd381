#pragma once

#include "platform/image/AreaScaler.h"
#include "platform/image/ImageDecoder.h"

#include <cstdint>

// JPEG through libjpeg-turbo. It decodes at the smallest of the scale factors 1, 1/2, 1/4 and 1/8
// that still covers the box, then area-averages down to the exact size: a huge file is never
// decoded at full size.
class TurboJpegDecoder : public ImageDecoder {
public:
    TurboJpegDecoder();
    ~TurboJpegDecoder() override;
    TurboJpegDecoder(const TurboJpegDecoder&) = delete;
    TurboJpegDecoder& operator=(const TurboJpegDecoder&) = delete;

    QImage decodeToFit(const QByteArray& bytes, QSize box) override;

    // Pictures that would need more pixels than this, even at the smallest scale, are refused.
    static constexpr std::int64_t kMaxDecodedPixels = 32 * 1024 * 1024;
    // So are files whose decoding would cost more than this, whatever their size on disk. Some 150
    // times a frame's 28,000 blocks: under half a second, unless the file itself holds tens of
    // megabytes of dense data, and room for any baseline picture of up to 89 million pixels.
    static constexpr std::int64_t kMaxBlockVisits = 4 * 1024 * 1024;
    // What a block of an arithmetic-coded file counts for: dense ones decode 15 times slower than
    // Huffman-coded ones, and a few bytes of arithmetic-coded data decode into any number of them.
    static constexpr std::int64_t kArithmeticBlockWeight = 16;
    // The coefficients of a progressive or multi-scan picture, held whole while it decodes: up to
    // a 4:2:0 picture of 22 million pixels.
    static constexpr std::int64_t kMaxBufferedBytes = 64 * 1024 * 1024;
    // Whether a JPEG file is whole enough to measure and within the bounds above.
    static bool affordableToDecode(const unsigned char* data, unsigned long size);

private:
    void renewDecoder();

    void* m_decoder = nullptr; // tjhandle
    AreaScaler m_scaler;
};
