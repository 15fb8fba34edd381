#pragma once

#include "platform/AreaScaler.h"
#include "platform/ImageDecoder.h"

#include <cstdint>
#include <vector>

// JPEG through libjpeg-turbo. It decodes at the smallest of its scale factors (1/8 to 1) that still
// covers the box, then area-averages down to the exact size: a frame shown at 740 x 567 is decoded
// at 5/8, and a huge file never at full size.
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
    void* m_decoder = nullptr; // tjhandle
    std::vector<std::uint8_t> m_decoded;
    AreaScaler m_scaler;
};
