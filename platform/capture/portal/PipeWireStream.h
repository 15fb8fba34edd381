#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// A PipeWire video stream from a screen-cast node, on a thread of its own, that keeps a copy of
// the newest frame it received. Frames arrive only when the screen changes, so the copy is what a
// capture takes whenever it asks.
class PipeWireStream {
public:
    PipeWireStream();
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Connects through a PipeWire remote (fd, which the stream then owns) to a node.
    bool connect(int fd, std::uint32_t node);
    // A paused stream receives nothing and costs nothing; the newest frame stays. A stream paused
    // before its first frame runs on until that frame is in: a screen that does not change sends
    // none when the stream resumes, and the first capture after it must find one.
    void setActive(bool active);
    // The stream failed or was disconnected; it will not deliver again.
    bool lost() const;
    bool hasFrame() const;

    // Calls visit with the newest frame (32-bit B, G, R, X pixels) while holding it; false when
    // there is none yet.
    using FrameVisitor = std::function<void(
        const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride)>;
    bool visitNewestFrame(const FrameVisitor& visit) const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};
