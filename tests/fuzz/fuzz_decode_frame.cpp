// libFuzzer target: the player's path from the bytes of a frame file to the picture it shows.
// The frames folder is the user's; whatever lies there is read whole and handed to the decoder,
// so no file may crash the player, and what comes back must be fit to draw.

#include "platform/image/TurboJpegDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <turbojpeg.h>

namespace {

// The player's window at its default size.
constexpr QSize kPlayerBox(740, 567);

// Other windows the player may get: shrunk to almost nothing, thin strips, a thumbnail, the
// frame's own size, a full-HD screen. Each file is also fitted into one of these, so that the
// scaler's cached weights keep changing between calls as they do when the window is resized.
constexpr std::array kOtherBoxes {
    QSize(1, 1),
    QSize(2, 1),
    QSize(1, 3),
    QSize(64, 48),
    QSize(97, 13),
    QSize(320, 240),
    QSize(1250, 960),
    QSize(1920, 1080),
};

// The first byte of anything that decodes is 0xFF (the SOI marker), so it cannot choose the box.
// The last byte and the length can: bytes after the EOI marker are ignored by the decoder, so the
// fuzzer reaches every box with every picture by appending.
QSize otherBox(const std::uint8_t* data, std::size_t size)
{
    return kOtherBoxes[(size + data[size - 1]) % kOtherBoxes.size()];
}

// Says which promise broke before stopping, so that the fuzzer's report is readable on its own.
[[noreturn]] void fail(const char* what, QSize picture, QSize box)
{
    std::fprintf(stderr, "fuzz_decode_frame: %s (picture %dx%d, box %dx%d)\n", what,
        picture.width(), picture.height(), box.width(), box.height());
    __builtin_trap();
}

// TurboJPEG writes 0xFF into the X byte of every BGRX pixel and averaging 0xFF gives 0xFF, so any
// other value there is a pixel the scaler never wrote: under AddressSanitizer fresh memory is
// filled with 0xBE, which makes such a picture show up here. Left out of the coverage and the
// address checks: on every pixel they would cost more than the decoding, and the picture's own
// memory is QImage's to get right.
__attribute__((no_sanitize("coverage", "address"))) bool everyPixelWritten(const QImage& picture)
{
    std::uint32_t all = 0xFFFFFFFFu;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            all &= row[x];
    }
    return all >> 24 == 0xFF;
}

// What the player relies on: no picture, or one that fits inside the box with one side filling it
// (give or take the pixel that rounding the other side may cost), with every pixel written.
void checkPicture(const QImage& picture, QSize box)
{
    if (picture.isNull())
        return;
    const int width = picture.width();
    const int height = picture.height();
    if (width < 1 || height < 1 || width > box.width() || height > box.height())
        fail("the picture does not fit inside the box", picture.size(), box);
    if (box.width() - width > 1 && box.height() - height > 1)
        fail("the picture fills the box on neither side", picture.size(), box);
    if ((picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32)
        && !everyPixelWritten(picture))
        fail("the picture has pixels that were never written", picture.size(), box);
}

// A small picture known to decode: after any file, good or bad, the same decoder must still show
// the next frame (a failed call can spoil a TurboJPEG handle).
QByteArray knownGoodJpeg()
{
    constexpr int kWidth = 24;
    constexpr int kHeight = 16;
    std::array<unsigned char, kWidth * kHeight * 3> pixels {};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* pixel = &pixels[(y * kWidth + x) * 3];
            pixel[0] = static_cast<unsigned char>(x * 10);
            pixel[1] = static_cast<unsigned char>(y * 15);
            pixel[2] = static_cast<unsigned char>(x < kWidth / 2 ? 40 : 220);
        }
    }
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (!encoder
        || tjCompress2(encoder, pixels.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size,
               TJSAMP_420, 80, 0)
            != 0)
        std::abort();
    QByteArray bytes(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One decoder for every input, as the player keeps one for every frame.
    static TurboJpegDecoder decoder;
    static const QByteArray goodJpeg = knownGoodJpeg();
    // Its own size: no scaling to pay for on every input.
    static const QSize goodBox(24, 16);

    // Not copied: the decoder sees exactly the fuzzer's buffer, so AddressSanitizer catches any
    // read past its end in the project's code.
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    checkPicture(decoder.decodeToFit(bytes, kPlayerBox), kPlayerBox);
    if (size > 0) {
        const QSize box = otherBox(data, size);
        checkPicture(decoder.decodeToFit(bytes, box), box);
    }
    const QImage good = decoder.decodeToFit(goodJpeg, goodBox);
    if (good.size() != goodBox)
        fail("a good frame no longer decodes after this input", good.size(), goodBox);
    return 0;
}
