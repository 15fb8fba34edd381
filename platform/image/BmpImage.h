#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The BMP files of the capture: written as 32-bit BI_RGB, bottom-up; read in the 24- and 32-bit
// uncompressed forms that other tools write too.
namespace BmpImage {

constexpr std::size_t kHeaderBytes = 54; // BITMAPFILEHEADER + BITMAPINFOHEADER

// Size of a 32-bit file and the offset of its pixel rows.
std::size_t fileSize32(int width, int height);
// Writes the headers of a 32-bit bottom-up file into the first kHeaderBytes of file.
void writeHeader32(std::uint8_t* file, int width, int height);

// The pixel rows of a parsed file, in memory order.
struct Pixels {
    const std::uint8_t* firstRow; // the first row in memory: the bottom one when bottomUp
    int width;
    int height;
    int bytesPerPixel; // 3 (BGR) or 4 (BGRX)
    std::size_t stride; // bytes from one row in memory to the next
    bool bottomUp;
};

// Validates a whole file in memory; nothing for anything it cannot read safely.
std::optional<Pixels> parse(const std::uint8_t* file, std::size_t size);

} // namespace BmpImage
