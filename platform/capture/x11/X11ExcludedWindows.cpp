#include "platform/capture/x11/X11ExcludedWindows.h"

#include "platform/PlatformLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* raw) { return Reply<T>(raw, &std::free); }

// Longest client list read, in 32-bit units.
constexpr std::uint32_t kPropertyLength = 16384;

bool contains(const std::vector<std::uint32_t>& sorted, std::uint32_t window)
{
    return std::binary_search(sorted.begin(), sorted.end(), window);
}

} // namespace

X11ExcludedWindows::X11ExcludedWindows(
    xcb_connection_t* connection, std::uint32_t root, ExcludedWindows rule)
    : m_connection(connection)
    , m_root(root)
    , m_rule(std::move(rule))
    , m_names(connection)
{
    m_stackingAtom = x11Atom(connection, "_NET_CLIENT_LIST_STACKING");
    m_clientListAtom = x11Atom(connection, "_NET_CLIENT_LIST");
}

std::uint32_t X11ExcludedWindows::rootEventMask() const
{
    if (m_rule.isEmpty())
        return 0;
    return std::uint32_t(XCB_EVENT_MASK_PROPERTY_CHANGE) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
}

void X11ExcludedWindows::handleEvent(const xcb_generic_event_t* event)
{
    if (m_rule.isEmpty())
        return;
    const bool sent = (event->response_type & 0x80) != 0;
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window == m_root) {
            if (notify->atom == m_stackingAtom || notify->atom == m_clientListAtom)
                m_listStale = true;
        } else if (notify->atom == XCB_ATOM_WM_NAME || notify->atom == XCB_ATOM_WM_CLASS
            || notify->atom == m_names.netNameAtom()) {
            if (contains(m_watched, notify->window))
                m_toRecheck.push_back(notify->window);
        }
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        for (Tracked& tracked : m_tracked) {
            // A window manager's own notice to a window it framed gives the window's place, not
            // its frame's: the frame's own notice follows.
            if (tracked.topLevel != notify->window || (sent && tracked.topLevel != tracked.window))
                continue;
            const QRect area(notify->x, notify->y, notify->width + 2 * notify->border_width,
                notify->height + 2 * notify->border_width);
            if (area == tracked.area)
                continue;
            noteShown(tracked);
            tracked.area = area;
        }
        break;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY: {
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        const xcb_window_t window = mapped
            ? reinterpret_cast<const xcb_map_notify_event_t*>(event)->window
            : reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
        for (Tracked& tracked : m_tracked) {
            if (tracked.window != window && tracked.topLevel != window)
                continue;
            noteShown(tracked);
            if (tracked.window == window)
                tracked.windowMapped = mapped;
            if (tracked.topLevel == window)
                tracked.topLevelMapped = mapped;
        }
        break;
    }
    case XCB_CREATE_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_create_notify_event_t*>(event);
        if (notify->parent == m_root && !m_fromWindowManager)
            m_listStale = true;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const xcb_window_t window
            = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        for (const Tracked& tracked : m_tracked)
            if (tracked.window == window || tracked.topLevel == window)
                m_listStale = true;
        if (contains(m_watched, window) && !m_fromWindowManager)
            m_listStale = true;
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        // A window framed or unframed has another top-level; one put on the root is a new one.
        if (contains(m_watched, notify->window)
            || (notify->parent == m_root && !m_fromWindowManager))
            m_listStale = true;
        for (const Tracked& tracked : m_tracked)
            if (tracked.window == notify->window || tracked.topLevel == notify->window)
                m_listStale = true;
        break;
    }
    default:
        break;
    }
}

void X11ExcludedWindows::update()
{
    if (m_rule.isEmpty())
        return;
    if (m_listStale) {
        m_listStale = false;
        m_toRecheck.clear();
        readList();
        return;
    }
    if (m_toRecheck.empty())
        return;
    std::sort(m_toRecheck.begin(), m_toRecheck.end());
    m_toRecheck.erase(std::unique(m_toRecheck.begin(), m_toRecheck.end()), m_toRecheck.end());
    const std::vector<std::uint32_t> windows = std::move(m_toRecheck);
    m_toRecheck.clear();
    for (const std::uint32_t window : windows)
        recheck(window);
}

void X11ExcludedWindows::readList()
{
    std::vector<std::uint32_t> windows;
    const auto stacking = reply(xcb_get_property_reply(m_connection,
        xcb_get_property(
            m_connection, 0, m_root, m_stackingAtom, XCB_ATOM_WINDOW, 0, kPropertyLength),
        nullptr));
    if (stacking && stacking->format == 32 && stacking->type == XCB_ATOM_WINDOW) {
        const auto* list = static_cast<const xcb_window_t*>(xcb_get_property_value(stacking.get()));
        windows.assign(list, list + xcb_get_property_value_length(stacking.get()) / 4);
    }
    m_fromWindowManager = !windows.empty();
    if (!m_fromWindowManager) {
        // No window manager that keeps the list: the root's children are the top-level windows.
        const auto tree = reply(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    watch(windows);
    m_watched = windows;

    for (const Tracked& tracked : m_tracked)
        noteShown(tracked);
    m_tracked.clear();
    for (const std::uint32_t window : matching(windows)) {
        Tracked tracked;
        tracked.window = window;
        if (locate(tracked))
            m_tracked.push_back(tracked);
    }
}

void X11ExcludedWindows::watch(const std::vector<std::uint32_t>& windows)
{
    // Their titles and classes, and their moves where they have no frame. A window that has gone
    // meanwhile answers with an error, which the grabber's reading passes over.
    for (const std::uint32_t window : windows)
        if (!contains(m_watched, window))
            xcb_change_window_attributes(
                m_connection, window, XCB_CW_EVENT_MASK, &kX11WatchedWindowEvents);
}

std::vector<std::uint32_t> X11ExcludedWindows::matching(const std::vector<std::uint32_t>& windows)
{
    const std::vector<X11WindowNames> names = m_names.read(windows);
    std::vector<std::uint32_t> matched;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (m_rule.matches(names[i].instance, names[i].className, names[i].title))
            matched.push_back(windows[i]);
    return matched;
}

bool X11ExcludedWindows::locate(Tracked& tracked)
{
    // Up the tree to the child of the root: the frame, where a window manager made one.
    xcb_window_t topLevel = tracked.window;
    for (int depth = 0; depth < 16; ++depth) {
        const auto tree = reply(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, topLevel), nullptr));
        if (!tree)
            return false;
        if (tree->parent == m_root || tree->parent == XCB_WINDOW_NONE)
            break;
        topLevel = tree->parent;
    }
    tracked.topLevel = topLevel;
    const auto geometry = reply(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, topLevel), nullptr));
    const auto windowState = reply(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, tracked.window), nullptr));
    const auto topLevelState = reply(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, topLevel), nullptr));
    if (!geometry || !windowState || !topLevelState)
        return false;
    // The top-level's moves come through the root's substructure.
    tracked.area = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
        geometry->height + 2 * geometry->border_width);
    tracked.windowMapped = windowState->map_state != XCB_MAP_STATE_UNMAPPED;
    tracked.topLevelMapped = topLevelState->map_state != XCB_MAP_STATE_UNMAPPED;
    noteShown(tracked);
    return true;
}

void X11ExcludedWindows::recheck(std::uint32_t window)
{
    const bool matches = !matching({ window }).empty();
    const auto at = std::find_if(m_tracked.begin(), m_tracked.end(),
        [window](const Tracked& tracked) { return tracked.window == window; });
    if (matches && at == m_tracked.end()) {
        Tracked tracked;
        tracked.window = window;
        if (locate(tracked))
            m_tracked.push_back(tracked);
    } else if (!matches && at != m_tracked.end()) {
        noteShown(*at);
        m_tracked.erase(at);
    }
}

void X11ExcludedWindows::noteShown(const Tracked& tracked)
{
    if (tracked.shown())
        m_seen.push_back(tracked.area);
}

std::vector<QRect> X11ExcludedWindows::areas() const
{
    std::vector<QRect> shown;
    for (const Tracked& tracked : m_tracked)
        if (tracked.shown())
            shown.push_back(tracked.area);
    return shown;
}

std::vector<QRect> X11ExcludedWindows::takeAreasSeen()
{
    std::vector<QRect> seen = std::move(m_seen);
    m_seen.clear();
    for (const QRect& area : areas())
        if (std::find(seen.begin(), seen.end(), area) == seen.end())
            seen.push_back(area);
    return seen;
}
