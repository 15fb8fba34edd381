#pragma once

#include <cstddef>
#include <cstdint>

struct xcb_connection_t;

// The bare MIT-SHM capture of the whole root window of DISPLAY, for the benchmark's floor.
class RawShmGrab {
public:
    RawShmGrab();
    ~RawShmGrab();
    RawShmGrab(const RawShmGrab&) = delete;
    RawShmGrab& operator=(const RawShmGrab&) = delete;

    bool ready() const { return m_address != nullptr; }
    std::size_t bytes() const { return m_bytes; }
    // The screen's pixels, fetched anew.
    const std::uint8_t* grab();

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_segment = 0;
    std::uint8_t* m_address = nullptr;
    std::size_t m_bytes = 0;
};
