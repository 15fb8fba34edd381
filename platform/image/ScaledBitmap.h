#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class AreaScaler;

// The bitmaps of a grabber's captures in two buffers used in turn, so that the bytes handed out
// last stay as they are while the next capture is written: whoever keeps them (the file system
// keeps the bytes it wrote last) holds what it was given without a copy, and a still screen is
// handed out again as the very same bytes.
class CaptureBuffers {
public:
    // The buffer for the next capture: not the one handed out last.
    QByteArray& next() { return m_buffers[1 - m_current]; }
    // The capture written into next() is complete: it is now the one handed out.
    void complete()
    {
        m_current = 1 - m_current;
        m_valid = true;
    }
    void forget() { m_valid = false; }
    // Gives both buffers size bytes now, and says where they are (to be made ready beforehand).
    std::vector<std::span<std::byte>> prepare(qsizetype size)
    {
        std::vector<std::span<std::byte>> ranges;
        for (QByteArray& buffer : m_buffers) {
            if (buffer.size() != size)
                buffer.resize(size);
            ranges.emplace_back(reinterpret_cast<std::byte*>(buffer.data()), std::size_t(size));
        }
        return ranges;
    }
    // The last complete capture, or an empty array.
    QByteArray last() const { return m_valid ? m_buffers[m_current] : QByteArray(); }
    bool hasLast() const { return m_valid; }

private:
    QByteArray m_buffers[2];
    int m_current = 0;
    bool m_valid = false;
};

// Scales 32-bit screen pixels into the bytes of a complete 32-bit bottom-up BMP file of width x
// height, in file's buffer, which is reused from one capture to the next. False when the scaler
// takes no such sizes.
bool scaleIntoBitmap(AreaScaler& scaler, const std::uint8_t* pixels, int sourceWidth,
    int sourceHeight, std::ptrdiff_t sourceStride, int width, int height, QByteArray& file);
