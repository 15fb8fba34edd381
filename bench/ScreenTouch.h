#pragma once

#include <cstdint>

struct xcb_connection_t;

// Changes one pixel of the screen of DISPLAY, in two colours by turns, and waits until the X
// server has drawn it: the next capture then has a change to capture.
class ScreenTouch {
public:
    ScreenTouch();
    ~ScreenTouch();
    ScreenTouch(const ScreenTouch&) = delete;
    ScreenTouch& operator=(const ScreenTouch&) = delete;

    bool ready() const { return m_context != 0; }
    void touch();
    // A filled rectangle, dark or light.
    void draw(int x, int y, int width, int height, bool light);

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_context = 0;
    bool m_light = false;
};
