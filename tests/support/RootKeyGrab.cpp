#include "RootKeyGrab.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

xcb_window_t rootOf(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

} // namespace

RootKeyGrab::RootKeyGrab(const QString& display, std::uint32_t keysym, std::uint16_t modifiers)
    : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
{
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(m_connection,
        xcb_get_keyboard_mapping(m_connection, setup->min_keycode, std::uint8_t(count)), nullptr);
    if (!mapping)
        return;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int code = 0; code < count && !m_grabbed; ++code)
        if (keysyms[code * mapping->keysyms_per_keycode] == keysym) {
            xcb_generic_error_t* error = xcb_request_check(m_connection,
                xcb_grab_key_checked(m_connection, 1, rootOf(m_connection), modifiers,
                    xcb_keycode_t(setup->min_keycode + code), XCB_GRAB_MODE_ASYNC,
                    XCB_GRAB_MODE_ASYNC));
            m_grabbed = !error;
            std::free(error);
        }
    std::free(mapping);
}

RootKeyGrab::~RootKeyGrab() { xcb_disconnect(m_connection); }

std::uint16_t RootKeyGrab::modifierState(const QString& display)
{
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    std::uint16_t state = 0;
    if (!xcb_connection_has_error(connection)) {
        if (xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(
                connection, xcb_query_pointer(connection, rootOf(connection)), nullptr)) {
            state = pointer->mask & 0xff;
            std::free(pointer);
        }
    }
    xcb_disconnect(connection);
    return state;
}
