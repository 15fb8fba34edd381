#include "ScreenTouch.h"

#include <cstdlib>
#include <xcb/xcb.h>

ScreenTouch::ScreenTouch()
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return;
    m_root = screens.data->root;
    m_context = xcb_generate_id(m_connection);
    // Drawn on the window itself rather than under its children: the root shows the picture.
    const std::uint32_t values[] = { XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS };
    xcb_create_gc(m_connection, m_context, m_root, XCB_GC_SUBWINDOW_MODE, values);
}

ScreenTouch::~ScreenTouch() { xcb_disconnect(m_connection); }

void ScreenTouch::touch()
{
    m_light = !m_light;
    const std::uint32_t color[] = { m_light ? 0xffffffu : 0x000000u };
    xcb_change_gc(m_connection, m_context, XCB_GC_FOREGROUND, color);
    const xcb_rectangle_t pixel { 400, 300, 1, 1 };
    xcb_poly_fill_rectangle(m_connection, m_root, m_context, 1, &pixel);
    // A round trip: the server has drawn the pixel, and told the capture's connection so.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}
