#include "platform/image/BmpImage.h"

#include <cstring>

namespace BmpImage {

namespace {

    constexpr std::uint32_t kInfoHeaderBytes = 40;
    constexpr std::uint32_t kBiRgb = 0;
    constexpr std::uint32_t kBiBitfields = 3;
    // JPEG cannot hold more than 65535 pixels a side.
    constexpr std::int64_t kMaxSide = 65535;

    void put16(std::uint8_t* at, std::uint16_t value)
    {
        at[0] = std::uint8_t(value);
        at[1] = std::uint8_t(value >> 8);
    }

    void put32(std::uint8_t* at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            at[i] = std::uint8_t(value >> (8 * i));
    }

    std::uint32_t get32(const std::uint8_t* at)
    {
        return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16
            | std::uint32_t(at[3]) << 24;
    }

    std::uint16_t get16(const std::uint8_t* at) { return std::uint16_t(at[0] | at[1] << 8); }

    bool standardMasks(const std::uint8_t* masks)
    {
        return get32(masks) == 0x00ff0000u && get32(masks + 4) == 0x0000ff00u
            && get32(masks + 8) == 0x000000ffu;
    }

} // namespace

std::size_t fileSize32(int width, int height)
{
    return kHeaderBytes + std::size_t(width) * std::size_t(height) * 4;
}

void writeHeader32(std::uint8_t* file, int width, int height)
{
    std::memset(file, 0, kHeaderBytes);
    file[0] = 'B';
    file[1] = 'M';
    put32(file + 2, std::uint32_t(fileSize32(width, height)));
    put32(file + 10, kHeaderBytes);
    put32(file + 14, kInfoHeaderBytes);
    put32(file + 18, std::uint32_t(width));
    put32(file + 22, std::uint32_t(height)); // positive: bottom-up
    put16(file + 26, 1); // planes
    put16(file + 28, 32); // bits per pixel
    put32(file + 30, kBiRgb);
    put32(file + 34, std::uint32_t(std::size_t(width) * std::size_t(height) * 4));
    put32(file + 38, 2835); // 72 dpi in pixels per metre
    put32(file + 42, 2835);
}

std::optional<Pixels> parse(const std::uint8_t* file, std::size_t size)
{
    if (size < kHeaderBytes || file[0] != 'B' || file[1] != 'M')
        return std::nullopt;
    const std::uint32_t pixelOffset = get32(file + 10);
    const std::uint32_t infoSize = get32(file + 14);
    if (infoSize < kInfoHeaderBytes || 14 + std::uint64_t(infoSize) > size)
        return std::nullopt;
    const std::int64_t width = std::int32_t(get32(file + 18));
    const std::int64_t signedHeight = std::int32_t(get32(file + 22));
    const int planes = get16(file + 26);
    const int bitsPerPixel = get16(file + 28);
    const std::uint32_t compression = get32(file + 30);
    const std::int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || planes != 1)
        return std::nullopt;
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        return std::nullopt;
    if (compression == kBiBitfields) {
        // The masks follow a 40-byte header, or sit inside the larger V4 and V5 headers.
        if (bitsPerPixel != 32 || 14 + std::uint64_t(kInfoHeaderBytes) + 12 > size
            || !standardMasks(file + 14 + kInfoHeaderBytes))
            return std::nullopt;
    } else if (compression != kBiRgb) {
        return std::nullopt;
    }
    const std::uint64_t stride = (std::uint64_t(width) * bitsPerPixel + 31) / 32 * 4;
    if (pixelOffset < 14 + std::uint64_t(infoSize) || pixelOffset + stride * height > size)
        return std::nullopt;
    return Pixels { file + pixelOffset, int(width), int(height), bitsPerPixel / 8,
        std::size_t(stride), signedHeight > 0 };
}

} // namespace BmpImage
