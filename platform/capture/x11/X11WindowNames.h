#pragma once

#include <QString>

#include <cstdint>
#include <vector>
#include <xcb/xcb.h>

// What a window's program calls it: WM_CLASS's instance and class, and its title (_NET_WM_NAME,
// else WM_NAME).
struct X11WindowNames {
    QString instance;
    QString className;
    QString title;
};

// The names of each window, asked all at once: one round trip for them all. A window that has gone
// has none.
class X11WindowNameReader {
public:
    explicit X11WindowNameReader(xcb_connection_t* connection);
    std::vector<X11WindowNames> read(const std::vector<std::uint32_t>& windows) const;
    std::uint32_t netNameAtom() const { return m_netName; }

private:
    xcb_connection_t* m_connection;
    std::uint32_t m_netName = 0;
    std::uint32_t m_utf8 = 0;
};

// What this program's connection asks of another program's window it follows: its names and its
// moves. One set for every follower, as one connection has one event mask per window.
constexpr std::uint32_t kX11WatchedWindowEvents
    = std::uint32_t(XCB_EVENT_MASK_PROPERTY_CHANGE) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// An atom of the server, by name; none where it does not answer.
std::uint32_t x11Atom(xcb_connection_t* connection, const char* name);
