#pragma once

#include "platform/image/ImageConverter.h"

#include "platform/files/FileSystem.h"

#include <QByteArray>
#include <QString>

#include <optional>

// BMP to JPEG through libjpeg-turbo, with 4:2:0 chroma; the frame is replaced whole
// (FileSystem::replaceFile). The input and output buffers and the encoder live as long as the
// converter, so a capture tick allocates nothing.
//
// A bitmap that has not changed since the last conversion (the same file, untouched: a still
// screen) is not read or encoded again: the new frame becomes a second name of the last frame,
// whose bytes are exactly what encoding it again would give; where the file system has no hard
// links, those bytes are written.
class TurboJpegConverter : public ImageConverter {
public:
    explicit TurboJpegConverter(FileSystem& files);
    ~TurboJpegConverter() override;
    TurboJpegConverter(const TurboJpegConverter&) = delete;
    TurboJpegConverter& operator=(const TurboJpegConverter&) = delete;

    bool convertImage(const QString& source, const QString& destination, bool progressive,
        int qualityPercent, bool replaceExisting, int dotsPerInch) override;

private:
    struct Settings {
        bool progressive;
        int qualityPercent;
        int dotsPerInch;
        bool operator==(const Settings&) const = default;
    };
    // Whether the last frame served, when it could: nothing when the bitmap changed.
    std::optional<bool> reuseLastFrame(const QString& source, const QString& destination,
        const Settings& settings, bool replaceExisting);

    // The last conversion that succeeded, while m_jpeg still holds its bytes.
    struct LastFrame {
        QString source;
        FileInfo bitmap;
        Settings settings;
        QString destination;
        FileInfo frame;
        unsigned long size;
    };

    FileSystem& m_files;
    std::optional<LastFrame> m_last;
    void* m_encoder = nullptr; // tjhandle
    QByteArray m_bitmap;
    unsigned char* m_jpeg = nullptr;
    unsigned long m_jpegCapacity = 0;
};
