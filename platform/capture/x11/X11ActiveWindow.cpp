#include "platform/capture/x11/X11ActiveWindow.h"

#include <cstdlib>
#include <memory>

X11ActiveWindow::X11ActiveWindow(
    xcb_connection_t* connection, std::uint32_t root, ExcludedWindows excluded)
    : m_connection(connection)
    , m_root(root)
    , m_excluded(std::move(excluded))
    , m_names(connection)
    , m_activeAtom(x11Atom(connection, "_NET_ACTIVE_WINDOW"))
{
}

void X11ActiveWindow::handleEvent(const xcb_generic_event_t* event)
{
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    // Another window has the keyboard, or the one that has it has another name.
    const bool activeChanged = notify->window == m_root && notify->atom == m_activeAtom;
    const bool namesChanged = notify->window == m_window && m_window != 0
        && (notify->atom == XCB_ATOM_WM_NAME || notify->atom == XCB_ATOM_WM_CLASS
            || notify->atom == m_names.netNameAtom());
    if (activeChanged || namesChanged)
        m_stale = true;
}

void X11ActiveWindow::update()
{
    if (!m_stale)
        return;
    m_stale = false;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> active(
        xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, m_root, m_activeAtom, XCB_ATOM_WINDOW, 0, 1),
            nullptr),
        &std::free);
    std::uint32_t window = 0;
    if (active && active->format == 32 && xcb_get_property_value_length(active.get()) >= 4)
        window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    if (window != m_window && window != 0) {
        // Its retitling, as when a browser goes to another page.
        xcb_change_window_attributes(
            m_connection, window, XCB_CW_EVENT_MASK, &kX11WatchedWindowEvents);
    }
    m_window = window;
    m_current = {};
    if (window == 0)
        return;
    const X11WindowNames names = m_names.read({ window }).front();
    if (m_excluded.matches(names.instance, names.className, names.title))
        return;
    m_current.app = names.className.isEmpty() ? names.instance : names.className;
    m_current.title = names.title;
}
