#include "ScreenTouch.h"

#include <cstdlib>
#include <xcb/xcb.h>

ScreenTouch::ScreenTouch()
{
    // The benchmark's Xvfb has one screen.
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection))
        return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_context = xcb_generate_id(m_connection);
    // Drawn on the window itself rather than under its children: the root shows the picture.
    const std::uint32_t values[] = { XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS };
    xcb_create_gc(m_connection, m_context, m_root, XCB_GC_SUBWINDOW_MODE, values);
}

ScreenTouch::~ScreenTouch() { xcb_disconnect(m_connection); }

void ScreenTouch::touch()
{
    m_light = !m_light;
    draw(400, 300, 1, 1, m_light);
    // A round trip: the server has drawn the pixel, and told the capture's connection so.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void ScreenTouch::draw(int x, int y, int width, int height, bool light)
{
    const std::uint32_t color[] = { light ? 0xffffffu : 0x000000u };
    xcb_change_gc(m_connection, m_context, XCB_GC_FOREGROUND, color);
    const xcb_rectangle_t area { std::int16_t(x), std::int16_t(y), std::uint16_t(width),
        std::uint16_t(height) };
    xcb_poly_fill_rectangle(m_connection, m_root, m_context, 1, &area);
    xcb_flush(m_connection);
}
