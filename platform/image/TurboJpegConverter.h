#pragma once

#include "platform/image/ImageConverter.h"

#include "platform/files/FileSystem.h"
#include "platform/image/MemoryWarmUp.h"

#include <QByteArray>
#include <QString>

// BMP to JPEG through libjpeg-turbo, with 4:2:0 chroma; the frame is replaced whole
// (FileSystem::replaceFile). The input and output buffers and the encoder live as long as the
// converter, so a capture tick allocates nothing. Every conversion reads and encodes: whether the
// screen changed is the capture's to say, not something the converter could tell from the file.
class TurboJpegConverter : public ImageConverter {
public:
    explicit TurboJpegConverter(FileSystem& files);
    ~TurboJpegConverter() override;
    TurboJpegConverter(const TurboJpegConverter&) = delete;
    TurboJpegConverter& operator=(const TurboJpegConverter&) = delete;

    void prepare(int width, int height) override;
    using ImageConverter::convertImage;
    bool convertImage(const QString& source, const QString& destination, bool progressive,
        int qualityPercent, bool replaceExisting, int dotsPerInch, Reserve reserve) override;

private:
    // A JPEG buffer of at least bytes; false when it cannot be had.
    bool reserveJpeg(unsigned long bytes);

    FileSystem& m_files;
    void* m_encoder = nullptr; // tjhandle
    QByteArray m_bitmap;
    unsigned char* m_jpeg = nullptr;
    unsigned long m_jpegCapacity = 0;
    MemoryWarmUp m_warmUp; // of the buffers, before the first conversion uses them
};
