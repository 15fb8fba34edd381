#pragma once

#include "platform/capture/ExcludedWindows.h"
#include "platform/capture/x11/X11WindowNames.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>
#include <xcb/xcb.h>

// Follows the windows of an X screen that are never recorded, through a connection it shares with
// the grabber: which windows match (their WM_CLASS and title) and where they are. The list of
// windows comes from the window manager's _NET_CLIENT_LIST_STACKING, or without one from the root's
// children; after that, events keep it up to date (a changed client list, a window created,
// destroyed, reparented, moved, mapped or retitled), so that a grab asks the server nothing while
// nothing changes.
//
// An excluded window's area is its top-level window: the frame the window manager put around it,
// title bar and all, or the window itself where none did. The whole of it counts, even where
// another window covers part of it: covering too much is safer than too little.
class X11ExcludedWindows {
public:
    X11ExcludedWindows(xcb_connection_t* connection, std::uint32_t root, ExcludedWindows rule);

    bool isEmpty() const { return m_rule.isEmpty(); }
    // The events the root window must send to follow the windows.
    std::uint32_t rootEventMask() const;
    // An event read from the shared connection.
    void handleEvent(const xcb_generic_event_t* event);
    // Asks the server what the events said has changed.
    void update();
    // The areas, in root coordinates, of the excluded windows shown now.
    std::vector<QRect> areas() const;
    // Every area an excluded window was shown in since the last call, the present ones among them:
    // what a picture taken in between may show of it.
    std::vector<QRect> takeAreasSeen();

private:
    struct Tracked {
        std::uint32_t window = 0;
        std::uint32_t topLevel = 0; // the child of the root that holds it
        QRect area; // the top-level's, border included
        bool windowMapped = false;
        bool topLevelMapped = false;
        bool shown() const { return windowMapped && topLevelMapped && !area.isEmpty(); }
    };

    void readList();
    void watch(const std::vector<std::uint32_t>& windows);
    std::vector<std::uint32_t> matching(const std::vector<std::uint32_t>& windows);
    bool locate(Tracked& tracked);
    void recheck(std::uint32_t window);
    void noteShown(const Tracked& tracked);

    xcb_connection_t* m_connection;
    std::uint32_t m_root;
    ExcludedWindows m_rule;
    std::uint32_t m_stackingAtom = 0;
    std::uint32_t m_clientListAtom = 0;
    X11WindowNameReader m_names;
    bool m_listStale = true;
    // Whether the list came from the window manager: then a new child of the root (a frame, a
    // menu) says nothing the client list will not.
    bool m_fromWindowManager = false;
    std::vector<std::uint32_t> m_watched; // sorted
    std::vector<std::uint32_t> m_toRecheck;
    std::vector<Tracked> m_tracked;
    std::vector<QRect> m_seen;
};
