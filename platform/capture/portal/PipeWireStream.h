#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// A PipeWire video stream from a screen-cast node, on a thread of its own, that holds on to the
// newest buffer it received and hands the previous one back. Frames arrive only when the screen
// changes, so the newest buffer is what a capture takes whenever it asks; nothing is copied as
// frames arrive. A capture reads the buffer it took without any lock: the stream's thread never
// waits for it, and hands the buffer back to the compositor once the capture is done with it, so
// that a change the compositor sends meanwhile finds a free buffer.
class PipeWireStream {
public:
    PipeWireStream();
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Connects through a PipeWire remote (fd, which the stream then owns) to a node.
    bool connect(int fd, std::uint32_t node);
    // The stream failed or was disconnected; it will not deliver again.
    bool lost() const;
    // Waits until the first frame is in or the stream is lost, no longer than until deadline;
    // whether a frame is in.
    bool waitForFrame(std::chrono::steady_clock::time_point deadline) const;

    // Tells the newest frame from every other frame of any stream of the process: a number that
    // changes when a frame arrives (the screen changed); 0 when there is none.
    std::uint64_t newestFrameSerial() const;
    // Calls visit with the newest frame (32-bit B, G, R, X pixels) and its serial, which stays the
    // caller's while visit runs; false when there is none yet or the stream is lost.
    using FrameVisitor = std::function<void(const std::uint8_t* pixels, int width, int height,
        std::ptrdiff_t stride, std::uint64_t serial)>;
    bool visitNewestFrame(const FrameVisitor& visit) const;

    // How many buffers the stream asks the compositor for: one a capture reads, the newest frame
    // held for the next capture, and one for the compositor to draw the next change into.
    static constexpr int kMinBuffers = 3;

    // Where a frame of width x height 32-bit pixels lies in a buffer of maxSize bytes whose chunk
    // says offset, size and stride (0: rows packed); none when the buffer cannot hold that frame.
    struct FrameLayout {
        std::size_t offset = 0;
        std::size_t stride = 0;
    };
    static std::optional<FrameLayout> frameLayout(std::uint32_t maxSize, std::uint32_t chunkOffset,
        std::uint32_t chunkSize, std::int32_t chunkStride, int width, int height);

    struct Private;

private:
    std::unique_ptr<Private> d;
};
