#pragma once

#include "platform/capture/ExcludedWindows.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/x11/X11WindowNames.h"

#include <cstdint>
#include <xcb/xcb.h>

// Follows the window that has the keyboard, as the window manager tells it in the root's
// _NET_ACTIVE_WINDOW, through a connection it shares with the grabber: it asks the server again
// only when the root's property or the window's names change. Without a window manager that
// tells, none is known. An excluded window is known as none: neither its program nor its title
// are given.
class X11ActiveWindow {
public:
    X11ActiveWindow(xcb_connection_t* connection, std::uint32_t root, ExcludedWindows excluded);

    // The events the root window must send.
    static std::uint32_t rootEventMask() { return XCB_EVENT_MASK_PROPERTY_CHANGE; }
    void handleEvent(const xcb_generic_event_t* event);
    // Asks the server what the events said has changed.
    void update();
    const ActiveWindow& current() const { return m_current; }

private:
    xcb_connection_t* m_connection;
    std::uint32_t m_root;
    ExcludedWindows m_excluded;
    X11WindowNameReader m_names;
    std::uint32_t m_activeAtom = 0;
    std::uint32_t m_window = 0; // 0: none
    bool m_stale = true;
    ActiveWindow m_current;
};
