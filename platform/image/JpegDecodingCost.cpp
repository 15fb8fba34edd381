#include "platform/image/JpegDecodingCost.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr unsigned char kPrefix = 0xFF;
constexpr unsigned char kStuffedZero = 0x00;
constexpr unsigned char kTem = 0x01;
constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;

// libjpeg's limits: more components in a frame or a scan, or larger sampling factors, are errors.
constexpr int kMaxComponents = 10;
constexpr int kMaxComponentsInScan = 4;
constexpr int kMaxSamplingFactor = 4;
constexpr std::int64_t kBytesPerBlock = 64 * 2; // 64 coefficients of 16 bits

bool isRestart(unsigned char code) { return code >= 0xD0 && code <= 0xD7; }

// SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool isFrameHeader(unsigned char code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

bool isProgressive(unsigned char code)
{
    return code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
}

bool isArithmetic(unsigned char code) { return code >= 0xC9; }

struct Component {
    unsigned char id = 0;
    std::int64_t blocks = 0;
};

struct Frame {
    bool progressive = false;
    bool arithmetic = false;
    int componentCount = 0;
    std::array<Component, kMaxComponents> components {};
    std::int64_t blocks = 0;
};

// The frame header's segment (after its length field). Every component's blocks are counted in
// whole MCUs, as an interleaved scan decodes them: at least what any scan of it decodes.
std::optional<Frame> readFrame(unsigned char code, const unsigned char* segment, std::size_t length)
{
    if (length < 6)
        return std::nullopt;
    const int height = segment[1] << 8 | segment[2];
    const int width = segment[3] << 8 | segment[4];
    Frame frame;
    frame.progressive = isProgressive(code);
    frame.arithmetic = isArithmetic(code);
    frame.componentCount = segment[5];
    if (width == 0 || height == 0 || frame.componentCount < 1
        || frame.componentCount > kMaxComponents
        || length < 6 + 3 * std::size_t(frame.componentCount))
        return std::nullopt;
    std::array<int, kMaxComponents> across {};
    std::array<int, kMaxComponents> down {};
    int maxAcross = 1;
    int maxDown = 1;
    for (int i = 0; i < frame.componentCount; ++i) {
        const unsigned char* spec = segment + 6 + 3 * i;
        across[i] = spec[1] >> 4;
        down[i] = spec[1] & 0x0F;
        if (across[i] < 1 || across[i] > kMaxSamplingFactor || down[i] < 1
            || down[i] > kMaxSamplingFactor)
            return std::nullopt;
        frame.components[i].id = spec[0];
        maxAcross = std::max(maxAcross, across[i]);
        maxDown = std::max(maxDown, down[i]);
    }
    const std::int64_t mcuColumns = (width + 8 * maxAcross - 1) / (8 * maxAcross);
    const std::int64_t mcuRows = (height + 8 * maxDown - 1) / (8 * maxDown);
    for (int i = 0; i < frame.componentCount; ++i) {
        frame.components[i].blocks = mcuColumns * across[i] * mcuRows * down[i];
        frame.blocks += frame.components[i].blocks;
    }
    return frame;
}

// The blocks a scan header's components hold; nothing when it names a component the frame lacks.
std::optional<std::int64_t> scanBlocks(
    const Frame& frame, const unsigned char* segment, std::size_t length)
{
    if (length < 1)
        return std::nullopt;
    const int count = segment[0];
    if (count < 1 || count > kMaxComponentsInScan || length < 1 + 2 * std::size_t(count) + 3)
        return std::nullopt;
    std::int64_t blocks = 0;
    for (int i = 0; i < count; ++i) {
        const auto* end = frame.components.begin() + frame.componentCount;
        const auto* found = std::find_if(frame.components.begin(), end,
            [id = segment[1 + 2 * i]](const Component& c) { return c.id == id; });
        if (found == end)
            return std::nullopt;
        blocks += found->blocks;
    }
    return blocks;
}

// From the start of a scan's entropy-coded data to the marker that ends it. Stuffed zero bytes,
// fill bytes and restart markers are part of the data, as they are to libjpeg.
std::size_t endOfScanData(const unsigned char* data, std::size_t size, std::size_t at)
{
    while (at < size) {
        const auto* prefix
            = static_cast<const unsigned char*>(std::memchr(data + at, kPrefix, size - at));
        if (!prefix)
            return size;
        const auto marker = std::size_t(prefix - data);
        std::size_t code = marker + 1;
        while (code < size && data[code] == kPrefix)
            ++code;
        if (code >= size)
            return size;
        if (data[code] != kStuffedZero && !isRestart(data[code]))
            return marker;
        at = code + 1;
    }
    return size;
}

} // namespace

std::optional<JpegDecodingCost> jpegDecodingCost(const unsigned char* data, std::size_t size)
{
    if (size < 2 || data[0] != kPrefix || data[1] != kSoi)
        return std::nullopt;
    std::optional<Frame> frame;
    JpegDecodingCost cost;
    int scans = 0;
    bool firstScanHasEveryComponent = true;
    std::size_t at = 2;
    while (at < size) {
        // Any byte between segments other than a marker is data libjpeg warns of.
        if (data[at] != kPrefix)
            return std::nullopt;
        while (at < size && data[at] == kPrefix)
            ++at;
        if (at >= size)
            break;
        const unsigned char code = data[at++];
        if (code == kEoi)
            break;
        if (code == kStuffedZero || code == kSoi)
            return std::nullopt;
        if (code == kTem || isRestart(code))
            continue; // markers without a segment, which libjpeg passes over
        if (size - at < 2)
            break;
        const std::size_t length = std::size_t(data[at] << 8 | data[at + 1]);
        if (length < 2)
            return std::nullopt;
        if (size - at < length)
            break;
        const unsigned char* segment = data + at + 2;
        at += length;
        if (isFrameHeader(code)) {
            if (frame)
                return std::nullopt;
            frame = readFrame(code, segment, length - 2);
            if (!frame)
                return std::nullopt;
        } else if (code == kSos) {
            if (!frame)
                return std::nullopt;
            const auto blocks = scanBlocks(*frame, segment, length - 2);
            if (!blocks)
                return std::nullopt;
            if (scans == 0)
                firstScanHasEveryComponent = segment[0] == frame->componentCount;
            ++scans;
            cost.blockVisits += *blocks;
            at = endOfScanData(data, size, at);
        }
    }
    if (frame) {
        cost.arithmetic = frame->arithmetic;
        if (frame->progressive || scans > 1 || !firstScanHasEveryComponent)
            cost.bufferedBytes = frame->blocks * kBytesPerBlock;
    }
    return cost;
}
