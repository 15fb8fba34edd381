#pragma once

#include "platform/AreaScaler.h"
#include "platform/ImageDecoder.h"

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

private:
    void renewDecoder();

    void* m_decoder = nullptr; // tjhandle
    AreaScaler m_scaler;
};
