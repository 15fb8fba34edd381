// Writes the seed corpus of fuzz_decode_frame: small JPEG files of the kinds the player may meet,
// made with the same TurboJPEG the recorder encodes with, plus two broken ones.
//   make_fuzz_seeds <directory>
// The pictures are computed, not random, so the same libjpeg-turbo writes the same files.

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Three bytes a pixel (RGB), or four for CMYK.
struct Picture {
    int width = 0;
    int height = 0;
    int pixelFormat = TJPF_RGB;
    Bytes pixels;
};

// Smooth gradients crossed by hard edges: both kinds of content give the entropy coder work.
Picture pattern(int width, int height)
{
    Picture picture { width, height, TJPF_RGB, Bytes(std::size_t(width) * height * 3) };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = &picture.pixels[(std::size_t(y) * width + x) * 3];
            const bool edge = (x / 5 + y / 3) % 4 == 0;
            pixel[0] = static_cast<unsigned char>(width > 1 ? 255 * x / (width - 1) : 128);
            pixel[1] = static_cast<unsigned char>(height > 1 ? 255 * y / (height - 1) : 64);
            pixel[2] = static_cast<unsigned char>(edge ? 20 : 200);
        }
    }
    return picture;
}

// What the recorder mostly sees: a light desktop, a window with a title bar, lines of dark text.
Picture screen(int width, int height)
{
    Picture picture { width, height, TJPF_RGB, Bytes(std::size_t(width) * height * 3) };
    auto fill = [&](int left, int top, int right, int bottom, unsigned char r, unsigned char g,
                    unsigned char b) {
        for (int y = std::max(0, top); y < std::min(height, bottom); ++y) {
            for (int x = std::max(0, left); x < std::min(width, right); ++x) {
                unsigned char* pixel = &picture.pixels[(std::size_t(y) * width + x) * 3];
                pixel[0] = r;
                pixel[1] = g;
                pixel[2] = b;
            }
        }
    };
    fill(0, 0, width, height, 236, 238, 240);
    fill(120, 90, 900, 700, 255, 255, 255);
    fill(120, 90, 900, 120, 52, 101, 164);
    // Words: runs of dark dashes of varying length on every text line.
    for (int line = 0; line < 8; ++line) {
        const int top = 140 + line * 22;
        int x = 140;
        for (int word = 0; x < 860; ++word) {
            const int length = 18 + (line * 7 + word * 13) % 50;
            fill(x, top, std::min(860, x + length), top + 9, 40, 40, 40);
            x += length + 8;
        }
    }
    fill(960, 200, 1180, 420, 200, 60, 40);
    return picture;
}

Picture cmyk(int width, int height)
{
    Picture picture { width, height, TJPF_CMYK, Bytes(std::size_t(width) * height * 4) };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = &picture.pixels[(std::size_t(y) * width + x) * 4];
            pixel[0] = static_cast<unsigned char>(x * 16);
            pixel[1] = static_cast<unsigned char>(y * 16);
            pixel[2] = static_cast<unsigned char>((x ^ y) * 16);
            pixel[3] = static_cast<unsigned char>(x < width / 2 ? 0 : 96);
        }
    }
    return picture;
}

// TurboJPEG 2.1 has no parameters for restart markers, arithmetic coding or optimised Huffman
// tables, but reads them from the environment on every compression (TJ_RESTART, TJ_ARITHMETIC,
// TJ_OPTIMIZE); they are set only around the call that wants them.
struct Coding {
    const char* restart = nullptr; // in MCUs
    bool arithmetic = false;
    bool optimize = false;
};

Bytes encode(const Picture& picture, int subsampling, int quality, int flags, Coding coding = {})
{
    if (coding.restart)
        setenv("TJ_RESTART", coding.restart, 1);
    if (coding.arithmetic)
        setenv("TJ_ARITHMETIC", "1", 1);
    if (coding.optimize)
        setenv("TJ_OPTIMIZE", "1", 1);
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const bool ok = encoder
        && tjCompress2(encoder, picture.pixels.data(), picture.width, 0, picture.height,
               picture.pixelFormat, &jpeg, &size, subsampling, quality, flags)
            == 0;
    if (!ok) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", tjGetErrorStr2(encoder));
        std::exit(1);
    }
    Bytes bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    unsetenv("TJ_RESTART");
    unsetenv("TJ_ARITHMETIC");
    unsetenv("TJ_OPTIMIZE");
    return bytes;
}

// The length of the markers before the entropy-coded data: up to the end of the SOS segment.
std::size_t headerLength(const Bytes& jpeg)
{
    std::size_t at = 2; // after SOI
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const unsigned char marker = jpeg[at + 1];
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        at += 2 + length;
        if (marker == 0xDA)
            return std::min(at, jpeg.size());
    }
    std::fprintf(stderr, "make_fuzz_seeds: no SOS marker\n");
    std::exit(1);
}

std::string g_directory;
std::size_t g_total = 0;

void write(const std::string& name, const Bytes& bytes)
{
    const std::string path = g_directory + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()
        || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    g_total += bytes.size();
    std::printf("%7zu %s\n", bytes.size(), name.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    g_directory = argv[1];

    // What the recorder writes, small.
    const Bytes baseline = encode(pattern(64, 48), TJSAMP_420, 75, 0);
    write("baseline-420-64x48.jpg", baseline);
    write("baseline-444-33x17.jpg", encode(pattern(33, 17), TJSAMP_444, 90, 0));
    write("gray-32x32.jpg", encode(pattern(32, 32), TJSAMP_GRAY, 80, 0));
    write("progressive-420-96x64.jpg", encode(pattern(96, 64), TJSAMP_420, 60, TJFLAG_PROGRESSIVE));
    // Other codings a file may come in with.
    write("restart-422-40x24.jpg", encode(pattern(40, 24), TJSAMP_422, 70, 0, { .restart = "1" }));
    write("arithmetic-440-24x40.jpg",
        encode(pattern(24, 40), TJSAMP_440, 70, 0, { .arithmetic = true }));
    write("cmyk-16x16.jpg", encode(cmyk(16, 16), TJSAMP_444, 85, 0));
    // Sizes at the edges: one pixel, less than one MCU, one far wider than tall.
    write("tiny-420-1x1.jpg", encode(pattern(1, 1), TJSAMP_420, 90, 0));
    write(
        "tiny-411-7x5-progressive.jpg", encode(pattern(7, 5), TJSAMP_411, 90, TJFLAG_PROGRESSIVE));
    write("wide-420-2000x8.jpg", encode(pattern(2000, 8), TJSAMP_420, 30, 0));
    // A frame of the recorder's usual size, at the highest quality that stays small.
    for (int quality = 40;; quality -= 5) {
        const Bytes frame = encode(screen(1250, 960), TJSAMP_420, quality, 0, { .optimize = true });
        if (frame.size() < 16000 || quality <= 5) {
            write("frame-420-1250x960-q" + std::to_string(quality) + ".jpg", frame);
            break;
        }
    }
    // Broken: cut off in the middle of the image data, and the headers with no image data at all.
    write(
        "truncated-420-64x48.jpg", Bytes(baseline.begin(), baseline.begin() + baseline.size() / 2));
    write("header-only-420-64x48.jpg",
        Bytes(baseline.begin(), baseline.begin() + std::ptrdiff_t(headerLength(baseline))));
    std::printf("%7zu in all\n", g_total);
    return 0;
}
